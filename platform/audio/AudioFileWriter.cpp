/*
 * Writes float planar buffers into an MPEG-4 audio file through FFmpeg. openForWriting checks the
 * settings and builds the encoder, the "ipod" muxer and one stream, then creates the file
 * exclusively and gives the muxer a FileSink that writes through that descriptor. writeFromBuffer
 * writes the header on first use and converts each channel into one reused encoder frame: 16- or
 * 24-bit integers for Apple Lossless, float copies for AAC. Each full frame is encoded as soon as
 * it fills. close encodes the partial frame, drains the encoder, writes the trailer and closes the
 * descriptor, reporting the first error it met.
 */
#include "platform/audio/AudioFileWriter.h"

#include "platform/foundation/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

constexpr int ioBufferSize = 64 * 1024;

// The muxer's output: the file descriptor that the exclusive creation opened, written at
// the muxer's position, so the file is never opened again by its name. A test may give it
// less room than the disk has, to meet a full disk where it wants to.
struct FileSink {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;
    std::optional<std::int64_t> space;

    static int write(void* opaque, std::uint8_t* data, int count)
    {
        auto& sink = *static_cast<FileSink*>(opaque);
        int done = 0;
        while (done < count) {
            auto n = static_cast<std::size_t>(count - done);
            if (sink.space) {
                // With a space limit, each write is clipped to the room left. Example: space 100,
                // position 90 and 30 bytes asked give a 10-byte pwrite, and the next pass finds no
                // room and answers ENOSPC with those 10 bytes already in the file.
                const std::int64_t room = std::max<std::int64_t>(*sink.space - sink.position, 0);
                if (room == 0)
                    return AVERROR(ENOSPC);
                n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), room));
            }
            const ssize_t written = ::pwrite(sink.fd, data + done, n, sink.position);
            if (written < 0) {
                // An interrupted pwrite is retried with the same slice; any other failure is
                // handed to the muxer as an FFmpeg error code.
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(written);
            sink.position += written;
            // size is the furthest byte ever written, so seeking back to patch the header does not
            // shrink it.
            sink.size = std::max(sink.size, sink.position);
        }
        return count;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto& sink = *static_cast<FileSink*>(opaque);
        // AVSEEK_SIZE asks for the stream's size without moving; it answers the furthest byte
        // written.
        if (whence & AVSEEK_SIZE)
            return sink.size;
        std::int64_t target = 0;
        // AVSEEK_FORCE is masked off, so a forced seek is handled like any other.
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = sink.position + offset; break;
        case SEEK_END: target = sink.size + offset; break;
        default: return AVERROR(EINVAL);
        }
        // Only negative targets are refused; a target past size is kept, and a later write there
        // leaves a gap.
        if (target < 0)
            return AVERROR(EINVAL);
        sink.position = target;
        return target;
    }
};
// Float to 16 bits: scaled by 32768, NaN as silence, clamped, rounded half away from zero.
// Eight at a time where the processor can; the same arithmetic either way, so the file does
// not depend on the machine that wrote it.
void toInt16(const float* in, std::int16_t* out, int count)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; i + 8 <= count; i += 8) {
        __m128i packed[2];
        for (int k = 0; k < 2; ++k) {
            __m128 value = _mm_mul_ps(_mm_loadu_ps(in + i + 4 * k), scale);
            // cmpord is all ones in lanes that are not NaN, so the AND zeroes NaN lanes into
            // silence.
            value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
            value = _mm_max_ps(_mm_min_ps(value, high), low);
            // Adding 0.5 with the value's own sign and then truncating rounds half away from zero:
            // 2.5 becomes 3.0 and then 3, and -2.5 becomes -3.0 and then -3.
            value = _mm_add_ps(value, _mm_or_ps(_mm_and_ps(value, sign), half));
            packed[k] = _mm_cvttps_epi32(value);
        }
        // The values are already clamped, so the saturating pack only narrows them to 16 bits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(packed[0], packed[1]));
    }
#endif
    // The scalar loop takes what the vector loop left (fewer than eight samples), or every sample
    // without SSE2.
    for (; i < count; ++i) {
        float value = in[i] * 32768.0f;
        // The negated comparison catches NaN as well as values at or below -32768; value == value
        // then tells NaN apart.
        if (!(value > -32768.0f))
            value = value == value ? -32768.0f : 0.0f; // NaN is silence
        else if (value > 32767.0f)
            value = 32767.0f;
        out[i] = static_cast<std::int16_t>(value + (value < 0 ? -0.5f : 0.5f));
    }
}

// Float to 24 bits, in the high bits of 32 as the encoder takes them: a float holds every
// 24-bit step exactly, so a 24-bit source comes back unchanged.
void toInt24(const float* in, std::int32_t* out, int count)
{
    constexpr float scale = 8388608.0f;
    for (int i = 0; i < count; ++i) {
        // Example: 1.0 scales to 8388608 and clamps to 8388607; 0.5 gives 4194304.5, which rounds
        // to 4194305.
        float value = in[i] * scale;
        if (!(value > -scale))
            value = value == value ? -scale : 0.0f; // NaN is silence
        else if (value > scale - 1)
            value = scale - 1;
        const auto sample = static_cast<std::int32_t>(value + (value < 0 ? -0.5f : 0.5f));
        // The shift is done on the unsigned bits, so negative samples move into the high 24 bits
        // like positive ones.
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) << 8);
    }
}

} // namespace

struct AudioFileWriter::Impl {
    QString path;
    AudioFileSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr; // one encoder frame, filled in place and reused
    AVPacket* packet = nullptr;
    // Samples per channel in each encoder frame; every full frame is encoded at this length.
    int frameSize = 0;
    int filled = 0; // samples per channel in frame, not yet encoded
    bool integerSamples = false; // Apple Lossless takes 16- or 24-bit planes
    bool headerWritten = false;
    bool closed = false;
    // The timestamp of the next frame, in samples, since the encoder's time base is one over the
    // sample rate.
    std::int64_t nextPts = 0;
    std::int64_t framesWritten = 0;
    WriteHook hook;
    FileSink sink;

    // closeOutput runs first: a custom I/O context is not freed with the format context, so it has
    // to go before that.
    ~Impl()
    {
        (void)closeOutput();
        if (format)
            avformat_free_context(format);
        avcodec_free_context(&encoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Flushes what the muxer still buffers and closes the file; answers the first I/O error.
    int closeOutput()
    {
        int error = 0;
        if (format && format->pb) {
            avio_flush(format->pb);
            error = format->pb->error;
            // The context's current buffer is freed rather than the one first passed in, since
            // libavformat may have replaced it.
            av_freep(&format->pb->buffer);
            avio_context_free(&format->pb);
        }
        if (sink.fd >= 0) {
            // A failing close is reported only when the flush had no error of its own.
            if (::close(sink.fd) < 0 && error == 0)
                error = AVERROR(errno);
            sink.fd = -1;
        }
        return error;
    }

    std::expected<void, Error> writeHeader()
    {
        // The header is written lazily, so the file stays empty until the first write or close.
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
        // A null input puts the encoder into draining, after which receive ends with AVERROR_EOF.
        if (int result = avcodec_send_frame(encoder, input); result < 0)
            return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
        for (;;) {
            int result = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more input before it gives another packet; neither it
            // nor EOF is an error.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
            // The muxer may change the stream's time base when it writes the header, so each
            // packet is rescaled from the encoder's.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet); // takes the packet's data
            if (result < 0)
                return std::unexpected(writerError(result, QStringLiteral("Could not write audio")));
        }
    }

    // Encodes the samples gathered in the frame.
    std::expected<void, Error> encodeFilled()
    {
        // At close this sends a short last frame. Example: frameSize 1024 with 300 filled sends
        // 300 samples, and nextPts advances by 300.
        frame->nb_samples = filled;
        frame->pts = nextPts;
        nextPts += filled;
        filled = 0;
        return encode(frame);
    }

    std::expected<void, Error> append(const float* const* planes, int offset, int count)
    {
        const int channels = settings.channelCount;
        while (count > 0) {
            // Starting a frame restores the full length, which a short last frame may have cut.
            // make_writable copies only if the encoder still shares the buffer.
            if (filled == 0) {
                // The encoder has let go of the last frame by now, so this copies nothing.
                frame->nb_samples = frameSize;
                if (int result = av_frame_make_writable(frame); result < 0)
                    return std::unexpected(writerError(result, QStringLiteral("Could not encode audio")));
            }
            // Example: frameSize 1024, 1000 filled and 100 incoming take 24, encode the frame, and
            // put the other 76 at the start of the next.
            const int taken = std::min(count, frameSize - filled);
            for (int c = 0; c < channels; ++c) {
                const float* in = planes[c] + offset;
                if (integerSamples && settings.bitDepth == 24)
                    toInt24(in, reinterpret_cast<std::int32_t*>(frame->data[c]) + filled, taken);
                else if (integerSamples)
                    toInt16(in, reinterpret_cast<std::int16_t*>(frame->data[c]) + filled, taken);
                else
                    std::memcpy(reinterpret_cast<float*>(frame->data[c]) + filled, in, sizeof(float) * std::size_t(taken));
            }
            filled += taken;
            offset += taken;
            count -= taken;
            // A full frame is encoded at once; a partial one waits for more input or for close.
            if (filled == frameSize) {
                if (auto result = encodeFilled(); !result)
                    return result;
            }
        }
        return {};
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
    // The extension check ignores case, so ".M4A" passes.
    if (!path.endsWith(QStringLiteral(".m4a"), Qt::CaseInsensitive))
        return std::unexpected(settingsError(QStringLiteral("Only .m4a files can be written: ") + path));
    // Only AAC and Apple Lossless map to an encoder; any other code is refused before anything is
    // allocated.
    const char* encoderName = settings.formatID == audioFormatMPEG4AAC        ? "aac"
                              : settings.formatID == audioFormatAppleLossless ? "alac"
                                                                              : nullptr;
    if (!encoderName)
        return std::unexpected(settingsError(QStringLiteral("Unsupported audio format code 0x%1")
                                                 .arg(settings.formatID, 8, 16, QLatin1Char('0'))));
    if (!settings.linearPCMIsFloat)
        return std::unexpected(settingsError(QStringLiteral("Only float input is supported")));
    // The sample rate must be a whole number from 1 to 1000000; the negated comparison also turns
    // away NaN.
    if (settings.channelCount < 1 || settings.channelCount > 8 || !(settings.sampleRate >= 1)
        || settings.sampleRate > 1000000 || settings.sampleRate != std::floor(settings.sampleRate))
        return std::unexpected(settingsError(QStringLiteral("Unsupported sample rate or channel count")));
    // Bit depth is checked only for Apple Lossless; AAC ignores it.
    if (settings.formatID == audioFormatAppleLossless && settings.bitDepth != 16 && settings.bitDepth != 24)
        return std::unexpected(settingsError(QStringLiteral("Unsupported bit depth %1").arg(settings.bitDepth)));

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
    // The cast is exact, since the rate was checked to be whole.
    const int rate = static_cast<int>(settings.sampleRate);
    d->encoder->sample_rate = rate;
    d->encoder->time_base = AVRational{1, rate};
    av_channel_layout_default(&d->encoder->ch_layout, settings.channelCount);
    if (d->integerSamples) {
        // 24-bit samples travel in 32-bit planes, matching the high-bit layout that toInt24
        // writes.
        d->encoder->sample_fmt = settings.bitDepth == 24 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
        d->encoder->bits_per_raw_sample = settings.bitDepth;
    } else {
        d->encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // Example: stereo AAC is asked for 2 × 96000 = 192000 bit/s.
        d->encoder->bit_rate = AudioFileWriter::aacBitRatePerChannel * settings.channelCount;
    }

    const QByteArray pathBytes = path.toUtf8();
    // The muxer is named outright rather than guessed from the path; the file itself is opened
    // further down.
    if (int result = avformat_alloc_output_context2(&d->format, nullptr, "ipod", pathBytes.constData()); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the MPEG-4 container")));
    // When the container wants codec headers up front, the encoder is told before it opens, so it
    // fills them in.
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER)
        d->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int result = avcodec_open2(d->encoder, codec, nullptr); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not open the encoder")));
    // An encoder that reports no fixed frame size gets frames of 4096 samples.
    d->frameSize = d->encoder->frame_size > 0 ? d->encoder->frame_size : 4096;
    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream)
        return std::unexpected(writerError(AVERROR(ENOMEM), QStringLiteral("Could not set up the MPEG-4 container")));
    d->stream->time_base = d->encoder->time_base;
    if (int result = avcodec_parameters_from_context(d->stream->codecpar, d->encoder); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the MPEG-4 container")));
    d->frame->nb_samples = d->frameSize;
    d->frame->format = d->encoder->sample_fmt;
    d->frame->sample_rate = d->encoder->sample_rate;
    if (int result = av_channel_layout_copy(&d->frame->ch_layout, &d->encoder->ch_layout); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the encoder")));
    // The frame's planes are allocated once, for frameSize samples per channel, and reused for
    // every frame.
    if (int result = av_frame_get_buffer(d->frame, 0); result < 0)
        return std::unexpected(writerError(result, QStringLiteral("Could not set up the encoder")));

    // Exclusive creation: whatever appeared at the path since it was chosen stays untouched.
    d->sink.fd = ::open(pathBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Nothing has been created yet, so an early failure only frees the Impl; its closeOutput finds
    // no context and no descriptor.
    if (d->sink.fd < 0)
        return std::unexpected(PosixError::make(errno, path));
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (ioBuffer)
        d->format->pb = avio_alloc_context(ioBuffer, ioBufferSize, 1, &d->sink, nullptr, &FileSink::write, &FileSink::seek);
    // When the I/O context cannot be made, the descriptor is closed and the file this call created
    // is removed.
    if (!d->format->pb) {
        av_free(ioBuffer);
        (void)d->closeOutput();
        ::unlink(pathBytes.constData());
        return std::unexpected(writerError(AVERROR(ENOMEM), QStringLiteral("Could not open the file for writing")));
    }
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(d)));
}

std::expected<void, Error> AudioFileWriter::writeFromBuffer(const PCMBuffer& buffer)
{
    // A closed writer refuses every write, including after a failed close.
    if (d->closed)
        return std::unexpected(settingsError(QStringLiteral("The file is closed")));
    // The test hook runs before the format check, so its error wins over a format mismatch.
    if (d->hook) {
        if (auto error = d->hook(buffer))
            return std::unexpected(*error);
    }
    // The channel count and sample rate must equal the settings exactly; no conversion is done.
    if (buffer.channelCount() != d->settings.channelCount || buffer.format().sampleRate != d->settings.sampleRate)
        return std::unexpected(settingsError(QStringLiteral("The buffer's format differs from the file's")));
    if (auto result = d->writeHeader(); !result)
        return result;
    // The whole buffer goes in; frames past the last full encoder frame wait in the frame.
    const int total = static_cast<int>(buffer.frameLength());
    if (auto result = d->append(buffer.floatChannelData(), 0, total); !result)
        return result;
    if (d->format->pb->error < 0) // a full disk shows here, not in the muxer's answer
        return std::unexpected(writerError(d->format->pb->error, QStringLiteral("Could not write audio")));
    // The count includes frames still waiting in a partial encoder frame.
    d->framesWritten += total;
    return {};
}

std::expected<void, Error> AudioFileWriter::close()
{
    if (d->closed)
        return {};
    // Marked closed before anything can fail, so a failed close is not retried and later writes
    // fail.
    d->closed = true;
    // Writing the header here makes a writer that never got a buffer still produce a complete,
    // empty container.
    std::expected<void, Error> outcome = d->writeHeader();
    if (outcome && d->filled > 0)
        outcome = d->encodeFilled();
    if (outcome)
        outcome = d->encode(nullptr);
    if (outcome) {
        if (int result = av_write_trailer(d->format); result < 0)
            outcome = std::unexpected(writerError(result, QStringLiteral("Could not finish the file")));
    }
    // The descriptor is closed whatever happened before; its error is reported only when nothing
    // failed earlier.
    if (const int ioError = d->closeOutput(); ioError < 0 && outcome)
        outcome = std::unexpected(writerError(ioError, QStringLiteral("Could not finish the file")));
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

void AudioFileWriter::setSpaceForTesting(std::optional<std::int64_t> bytes)
{
    // The limit counts bytes from the file's start, compared with the write position in
    // FileSink::write.
    d->sink.space = bytes;
}

} // namespace platform
