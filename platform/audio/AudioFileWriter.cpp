#include "platform/audio/AudioFileWriter.h"

#include "platform/foundation/PosixError.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace platform {

namespace {

Error writerError(int averror, const QString& what)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return Error{AudioFileWriter::errorDomain, averror,
                 {{Error::descriptionKey, what + QStringLiteral(": ") + QString::fromUtf8(text)}}};
}

Error settingsError(const QString& text)
{
    return Error{AudioFileWriter::errorDomain, AVERROR(EINVAL), {{Error::descriptionKey, text}}};
}

} // namespace

struct AudioFileWriter::Impl {
    QString path;
    AudioFileSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int frameSize = 0;
    bool integerSamples = false; // Apple Lossless takes 16-bit planes
    bool headerWritten = false;
    bool closed = false;
    std::int64_t nextPts = 0;
    std::int64_t framesWritten = 0;
    std::vector<std::vector<std::int16_t>> scratch;
    WriteHook hook;

    ~Impl()
    {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&encoder);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    std::expected<void, Error> writeHeader()
    {
        if (headerWritten)
            return {};
        if (int result = avformat_write_header(format, nullptr); result < 0)
            return std::unexpected(writerError(result, QStringLiteral("Could not write the file header")));
        headerWritten = true;
        return {};
    }

    // Sends one frame (or, with none, the end) to the encoder and writes what comes out.
    std::expected<void, Error> encode(AVFrame* input)
    {
        if (int result = avcodec_send_frame(encoder, input); result < 0)
            return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
        for (;;) {
            int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet); // takes the packet's data
            if (result < 0)
                return std::unexpected(writerError(result, QStringLiteral("Could not write audio")));
        }
    }

    std::expected<void, Error> encodeFromFifo(int count)
    {
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        if (int result = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout); result < 0)
            return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
        if (int result = av_frame_get_buffer(frame, 0); result < 0)
            return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) < count)
            return std::unexpected(settingsError(QStringLiteral("Could not encode audio: short read")));
        frame->pts = nextPts;
        nextPts += count;
        return encode(frame);
    }

    std::expected<void, Error> drainFullFrames()
    {
        while (av_audio_fifo_size(fifo) >= frameSize) {
            if (auto result = encodeFromFifo(frameSize); !result)
                return result;
        }
        return {};
    }

    std::expected<void, Error> append(const float* const* planes, int offset, int count)
    {
        const int channels = settings.channelCount;
        std::vector<void*> pointers(static_cast<std::size_t>(channels));
        if (integerSamples) {
            for (int c = 0; c < channels; ++c) {
                auto& out = scratch[static_cast<std::size_t>(c)];
                out.resize(static_cast<std::size_t>(count));
                const float* in = planes[c] + offset;
                for (int i = 0; i < count; ++i) {
                    float value = in[i] * 32768.0f;
                    if (!(value > -32768.0f))
                        value = value == value ? -32768.0f : 0.0f; // NaN is silence
                    else if (value > 32767.0f)
                        value = 32767.0f;
                    out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(value + (value < 0 ? -0.5f : 0.5f));
                }
                pointers[static_cast<std::size_t>(c)] = out.data();
            }
        } else {
            for (int c = 0; c < channels; ++c)
                pointers[static_cast<std::size_t>(c)] = const_cast<float*>(planes[c] + offset);
        }
        if (av_audio_fifo_write(fifo, pointers.data(), count) < count)
            return std::unexpected(settingsError(QStringLiteral("Could not buffer audio")));
        return drainFullFrames();
    }
};

AudioFileWriter::AudioFileWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

AudioFileWriter::~AudioFileWriter()
{
    (void)close();
}

std::expected<std::unique_ptr<AudioFileWriter>, Error> AudioFileWriter::openForWriting(const QString& path,
                                                                                      const AudioFileSettings& settings)
{
    if (!path.endsWith(QStringLiteral(".m4a"), Qt::CaseInsensitive))
        return std::unexpected(settingsError(QStringLiteral("Only .m4a files can be written: ") + path));
    const char* encoderName = settings.formatID == audioFormatMPEG4AAC        ? "aac"
                              : settings.formatID == audioFormatAppleLossless ? "alac"
                                                                              : nullptr;
    if (!encoderName)
        return std::unexpected(settingsError(QStringLiteral("Unsupported audio format code 0x%1")
                                                 .arg(settings.formatID, 8, 16, QLatin1Char('0'))));
    if (!settings.linearPCMIsFloat)
        return std::unexpected(settingsError(QStringLiteral("Only float input is supported")));
    if (settings.channelCount < 1 || settings.channelCount > 8 || !(settings.sampleRate >= 1)
        || settings.sampleRate > 1000000 || settings.sampleRate != std::floor(settings.sampleRate))
        return std::unexpected(settingsError(QStringLiteral("Unsupported sample rate or channel count")));

    auto d = std::make_unique<Impl>();
    d->path = path;
    d->settings = settings;
    d->integerSamples = settings.formatID == audioFormatAppleLossless;

    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        return std::unexpected(settingsError(QStringLiteral("No encoder for ") + QString::fromLatin1(encoderName)));
    d->encoder = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->encoder || !d->frame || !d->packet)
        return std::unexpected(writerError(AVERROR(ENOMEM), QStringLiteral("Could not set up the encoder")));
    const int rate = static_cast<int>(settings.sampleRate);
    d->encoder->sample_rate = rate;
    d->encoder->time_base = AVRational{1, rate};
    av_channel_layout_default(&d->encoder->ch_layout, settings.channelCount);
    if (d->integerSamples) {
        d->encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    } else {
        d->encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        d->encoder->bit_rate = AudioFileWriter::aacBitRatePerChannel * settings.channelCount;
    }

    const QByteArray pathBytes = path.toUtf8();
    if (int result = avformat_alloc_output_context2(&d->format, nullptr, "ipod", pathBytes.constData()); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the MPEG-4 container")));
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER)
        d->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int result = avcodec_open2(d->encoder, codec, nullptr); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not open the encoder")));
    d->frameSize = d->encoder->frame_size > 0 ? d->encoder->frame_size : 4096;
    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream)
        return std::unexpected(writerError(AVERROR(ENOMEM), QStringLiteral("Could not set up the MPEG-4 container")));
    d->stream->time_base = d->encoder->time_base;
    if (int result = avcodec_parameters_from_context(d->stream->codecpar, d->encoder); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the MPEG-4 container")));
    d->fifo = av_audio_fifo_alloc(d->encoder->sample_fmt, settings.channelCount, d->frameSize * 2);
    if (!d->fifo)
        return std::unexpected(writerError(AVERROR(ENOMEM), QStringLiteral("Could not set up the encoder")));
    d->scratch.resize(static_cast<std::size_t>(settings.channelCount));

    // Exclusive creation: whatever appeared at the path since it was chosen stays untouched.
    const int fd = ::open(pathBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(PosixError::make(errno, path));
    ::close(fd);
    if (int result = avio_open(&d->format->pb, pathBytes.constData(), AVIO_FLAG_WRITE); result < 0) {
        ::unlink(pathBytes.constData());
        return std::unexpected(writerError(result, QStringLiteral("Could not open the file for writing")));
    }
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(d)));
}

std::expected<void, Error> AudioFileWriter::writeFromBuffer(const PCMBuffer& buffer)
{
    if (d->closed)
        return std::unexpected(settingsError(QStringLiteral("The file is closed")));
    if (d->hook) {
        if (auto error = d->hook(buffer))
            return std::unexpected(*error);
    }
    if (buffer.channelCount() != d->settings.channelCount || buffer.format().sampleRate != d->settings.sampleRate)
        return std::unexpected(settingsError(QStringLiteral("The buffer's format differs from the file's")));
    if (auto result = d->writeHeader(); !result)
        return result;
    const int total = static_cast<int>(buffer.frameLength());
    // In encoder-sized steps, so that a ten-second buffer never sits whole in the FIFO.
    for (int offset = 0; offset < total; offset += d->frameSize) {
        const int count = std::min(d->frameSize, total - offset);
        if (auto result = d->append(buffer.floatChannelData(), offset, count); !result)
            return result;
    }
    if (d->format->pb->error < 0) // a full disk shows here, not in the muxer's answer
        return std::unexpected(writerError(d->format->pb->error, QStringLiteral("Could not write audio")));
    d->framesWritten += total;
    return {};
}

std::expected<void, Error> AudioFileWriter::close()
{
    if (d->closed)
        return {};
    d->closed = true;
    std::expected<void, Error> outcome = d->writeHeader();
    if (outcome) {
        const int rest = av_audio_fifo_size(d->fifo);
        if (rest > 0)
            outcome = d->encodeFromFifo(rest);
    }
    if (outcome)
        outcome = d->encode(nullptr);
    if (outcome) {
        if (int result = av_write_trailer(d->format); result < 0)
            outcome = std::unexpected(writerError(result, QStringLiteral("Could not finish the file")));
    }
    if (d->format->pb) {
        avio_flush(d->format->pb);
        const int ioError = d->format->pb->error;
        if (avio_closep(&d->format->pb) < 0 || ioError < 0) {
            if (outcome)
                outcome = std::unexpected(writerError(ioError < 0 ? ioError : AVERROR(EIO),
                                                      QStringLiteral("Could not finish the file")));
        }
    }
    return outcome;
}

bool AudioFileWriter::isClosed() const
{
    return d->closed;
}

const QString& AudioFileWriter::path() const
{
    return d->path;
}

const AudioFileSettings& AudioFileWriter::settings() const
{
    return d->settings;
}

AudioFormat AudioFileWriter::processingFormat() const
{
    return AudioFormat{d->settings.sampleRate, d->settings.channelCount};
}

std::int64_t AudioFileWriter::framesWritten() const
{
    return d->framesWritten;
}

void AudioFileWriter::setWriteHookForTesting(WriteHook hook)
{
    d->hook = std::move(hook);
}

} // namespace platform
