// wendle-bench export FILE --format aac|alac [--runs N] [--only ours|anchor]
// Exports FILE into a temporary home and, as the anchor, encodes the same stream in this
// process with a bare FFmpeg loop and the writer's own encoder settings. --only runs one
// side, for a profiler.

#include "bench/AnchorConverter.h"
#include "bench/Bench.h"
#include "engine/AudioExporter.h"
#include "platform/audio/AudioFileWriter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Receives the exporter's end: it stores the error, if any, marks the export finished and quits
// the local loop the mode waits in; progress is ignored.
class Waiter : public QObject, public AudioExporterDelegate {
public:
    void exportProgress(float) override {}
    void exportFinished(AudioExporter*, std::optional<ExportError> error) override
    {
        result = error;
        finished = true;
        loop.quit();
    }
    QEventLoop loop;
    bool finished = false;
    std::optional<ExportError> result;
};

int usage()
{
    std::fprintf(stderr, "usage: wendle-bench export FILE --format aac|alac [--runs N] [--only ours|anchor]\n");
    return 2;
}

// The container's first audio stream, the one the export sheet passes on.
int firstAudioStream(const QString& path)
{
    // Opened on its own and closed again, so the index is found before any run is timed and the
    // same index goes to both sides.
    AVFormatContext* format = nullptr;
    const QByteArray bytes = path.toUtf8();
    if (avformat_open_input(&format, bytes.constData(), nullptr, nullptr) != 0)
        return -1;
    int index = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        // The first audio stream in container order, not the best one by FFmpeg's choice, stops
        // the scan; -1 stays when there is none or the stream info cannot be read.
        for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                index = static_cast<int>(i);
        }
    }
    avformat_close_input(&format);
    return index;
}

// Keeps the least wall time and, apart from it, the least processor time, so the two can come from
// different runs; both start at infinity so the first take sets them.
struct Timing {
    double seconds = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
    void take(double wall, double processor)
    {
        seconds = std::min(seconds, wall);
        cpu = std::min(cpu, processor);
    }
};

// The anchor's contexts, freed however a run ends.
struct Bare {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* encoded = nullptr;
    ~Bare()
    {
        // Each free call is given the address of its pointer and leaves it null; the output
        // context was not opened as an input, so its file is closed by hand before the context is
        // freed.
        av_frame_free(&frame);
        av_frame_free(&decoded);
        av_packet_free(&encoded);
        av_packet_free(&packet);
        if (fifo)
            av_audio_fifo_free(fifo);
        avcodec_free_context(&encoder);
        if (output) {
            if (output->pb)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }

    // Sends one frame, or null to drain the encoder, then writes every packet the encoder has
    // ready; EAGAIN means it wants more input and EOF that the drain is done, both a success.
    bool encode(AVFrame* input)
    {
        if (avcodec_send_frame(encoder, input) < 0)
            return false;
        for (;;) {
            const int result = avcodec_receive_packet(encoder, encoded);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return false;
            // Packets come out in the encoder's 1/rate time base; the muxer may have chosen
            // another stream time base when the header was written, so each timestamp is rescaled
            // to it.
            av_packet_rescale_ts(encoded, encoder->time_base, output->streams[0]->time_base);
            encoded->stream_index = 0;
            if (av_interleaved_write_frame(output, encoded) < 0)
                return false;
        }
    }

    // Reads count samples per channel out of the fifo into the reused frame and stamps it with the
    // running sample position, which then advances by count.
    bool encodeFromFifo(int count, std::int64_t& pts)
    {
        // The encoder can still hold a reference to the frame's buffer from the last send, so a
        // fresh buffer is made before the fifo writes into it.
        if (av_frame_make_writable(frame) < 0)
            return false;
        frame->nb_samples = count;
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) < count)
            return false;
        frame->pts = pts;
        pts += count;
        return encode(frame);
    }
};

// The least a program must do for the same file: decode the stream, convert each frame
// straight into the encoder's sample format and channel count at the stream's own rate,
// gather encoder-sized frames, encode with the writer's settings into an MPEG-4 audio file.
bool anchorOnce(const QString& path, int streamIndex, bool aac, const QString& outputPath)
{
    Bare b;
    const QByteArray in = path.toUtf8();
    // The stream index was found by a separate open, so it is checked against this open's stream
    // count before use.
    if (avformat_open_input(&b.input, in.constData(), nullptr, nullptr) != 0
        || avformat_find_stream_info(b.input, nullptr) < 0 || streamIndex >= int(b.input->nb_streams))
        return false;
    const AVStream* stream = b.input->streams[streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder || !(b.decoder = avcodec_alloc_context3(decoder))
        || avcodec_parameters_to_context(b.decoder, stream->codecpar) < 0 || avcodec_open2(b.decoder, decoder, nullptr) < 0)
        return false;
    // Two or more channels become stereo, one stays mono: a 6-channel source gives 2, a mono one
    // 1.
    const int channels = b.decoder->ch_layout.nb_channels < 2 ? 1 : 2;
    const int rate = b.decoder->sample_rate;

    const AVCodec* encoder = avcodec_find_encoder_by_name(aac ? "aac" : "alac");
    if (!encoder || !(b.encoder = avcodec_alloc_context3(encoder)))
        return false;
    b.encoder->sample_rate = rate;
    // With a time base of one over the rate, a timestamp counts samples: at 44100 Hz a pts of 2048
    // is 2048/44100 seconds.
    b.encoder->time_base = AVRational{1, rate};
    av_channel_layout_default(&b.encoder->ch_layout, channels);
    // The writer's bit depth: Apple Lossless as deep as the source.
    const bool deep = !aac && AudioExporter::losslessBitDepth(b.decoder) == 24;
    // AAC takes float planar; Apple Lossless takes 32-bit planar holding 24-bit samples when the
    // source is 24 bits deep, otherwise 16-bit planar.
    b.encoder->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : deep ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
    if (!aac)
        b.encoder->bits_per_raw_sample = deep ? 24 : 16;
    if (aac)
        b.encoder->bit_rate = platform::AudioFileWriter::aacBitRatePerChannel * channels;
    const QByteArray out = outputPath.toUtf8();
    // The muxer is named rather than guessed from the file name, so the file is written as MPEG-4
    // audio whatever its suffix.
    if (avformat_alloc_output_context2(&b.output, nullptr, "ipod", out.constData()) < 0)
        return false;
    // When the muxer asks for a global header, the encoder must put its setup data there rather
    // than in the packets, and must be told before it is opened.
    if (b.output->oformat->flags & AVFMT_GLOBALHEADER)
        b.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(b.encoder, encoder, nullptr) < 0)
        return false;
    AVStream* written = avformat_new_stream(b.output, nullptr);
    if (!written)
        return false;
    written->time_base = b.encoder->time_base;
    if (avcodec_parameters_from_context(written->codecpar, b.encoder) < 0
        || avio_open(&b.output->pb, out.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(b.output, nullptr) < 0)
        return false;

    bench::AnchorConverter converter(b.encoder->sample_fmt, channels, rate, false);

    // A frame size of zero means the encoder takes frames of any length, and then 4096 samples are
    // gathered per frame.
    const int frameSize = b.encoder->frame_size > 0 ? b.encoder->frame_size : 4096;
    // The fifo starts with room for two frames; a larger write makes it grow.
    b.fifo = av_audio_fifo_alloc(b.encoder->sample_fmt, channels, frameSize * 2);
    b.packet = av_packet_alloc();
    b.decoded = av_frame_alloc();
    b.frame = av_frame_alloc();
    b.encoded = av_packet_alloc();
    if (!b.fifo || !b.packet || !b.decoded || !b.frame || !b.encoded)
        return false;
    // The frame's buffer holds frameSize samples; encodeFromFifo never reads more, because the
    // last, short frame is less than frameSize.
    b.frame->nb_samples = frameSize;
    b.frame->format = b.encoder->sample_fmt;
    b.frame->sample_rate = rate;
    if (av_channel_layout_copy(&b.frame->ch_layout, &b.encoder->ch_layout) < 0 || av_frame_get_buffer(b.frame, 0) < 0)
        return false;

    std::int64_t pts = 0;
    std::vector<std::vector<std::uint8_t>> converted;
    std::vector<void*> planes;
    bool ok = true;
    while (ok && av_read_frame(b.input, b.packet) >= 0) {
        if (b.packet->stream_index == streamIndex && avcodec_send_packet(b.decoder, b.packet) == 0) {
            while (ok && avcodec_receive_frame(b.decoder, b.decoded) == 0) {
                const int m = converter.convert(b.decoded, converted);
                if (m <= 0)
                    continue; // as the player, which leaves out what it cannot convert
                planes.clear();
                for (auto& plane : converted)
                    planes.push_back(plane.data());
                // Anything short of all m samples written counts as a failure, and ok then ends
                // the read loop.
                ok = av_audio_fifo_write(b.fifo, planes.data(), m) == m;
                // With a frame size of 1024 and 700 samples waiting, a decoded frame of 1152 makes
                // 1852: one frame is encoded and 828 wait for the next.
                while (ok && av_audio_fifo_size(b.fifo) >= frameSize)
                    ok = b.encodeFromFifo(frameSize, pts);
            }
        }
        av_packet_unref(b.packet);
    }
    // What is left is less than one frame and goes out as a short last frame, its pts continuing
    // the count.
    if (ok && av_audio_fifo_size(b.fifo) > 0)
        ok = b.encodeFromFifo(av_audio_fifo_size(b.fifo), pts);
    // Sending null drains the encoder; the trailer is written only when every encode has
    // succeeded.
    ok = ok && b.encode(nullptr) && av_write_trailer(b.output) >= 0;
    // Closing the file here keeps its last write inside the timed run, and the destructor then
    // finds no file left to close.
    return ok && avio_closep(&b.output->pb) >= 0;
}

} // namespace

// Registered under "export" when the program starts, through the shared mode table.
static bench::Register reg(QStringLiteral("export"), [](const QStringList& args) -> int {
    const auto options = bench::parseComparison(args, 5); // best of each, interleaved
    // After --runs and --only are taken out from anywhere in the arguments, exactly FILE --format
    // NAME must be left, in that order.
    if (!options || options->rest.size() != 3 || options->rest.at(1) != QStringLiteral("--format"))
        return usage();
    const QStringList& rest = options->rest;
    const int runs = options->runs;
    const QString file = QFileInfo(rest.at(0)).absoluteFilePath();
    const QString formatName = rest.at(2);
    if (formatName != QStringLiteral("aac") && formatName != QStringLiteral("alac"))
        return usage();
    const bool aac = formatName == QStringLiteral("aac");
    const std::uint32_t format = aac ? AudioExporter::aacFormat : AudioExporter::appleLosslessFormat;
    const int stream = firstAudioStream(file);
    if (stream < 0) {
        std::fprintf(stderr, "wendle-bench: no audio stream in %s\n", file.toUtf8().constData());
        return 1;
    }
    bench::warmFile(file);

    const bool ours = options->ours;
    const bool bare = options->anchor;
    QTemporaryDir home; // removed with what it holds, like the anchor's scratch folder
    QTemporaryDir scratch;
    const QString reference = scratch.filePath(QStringLiteral("anchor.m4a"));
    // The exporter writes into the temporary home for every run; the setting is cleared once the
    // runs are over.
    AudioExporter::setHomeDirectoryForTesting(home.path());
    Timing mine, anchor;
    QString output;
    for (int run = 0; run < runs; ++run) {
        if (ours) {
            // Each side removes its previous file first, so that both write into page
            // cache freed the same way.
            if (!output.isEmpty())
                QFile::remove(output);
            const double cpu = bench::cpuSeconds();
            QElapsedTimer timer;
            timer.start();
            // Creating the exporter is inside the timed span, as opening the input is in the
            // anchor's.
            auto exporter = AudioExporter::create(file, stream, format);
            if (!exporter) {
                std::fprintf(stderr, "wendle-bench: %s\n", exporter.error().localizedDescription().toUtf8().constData());
                return 1;
            }
            Waiter waiter;
            (*exporter)->setDelegate(&waiter);
            (*exporter)->exportAudio();
            // The export can end before exportAudio returns, so the loop runs only when the end
            // has not come yet, and exec then returns at the quit in exportFinished.
            if (!waiter.finished)
                waiter.loop.exec();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            // Any error ends the whole mode with 1, with no timing printed.
            if (waiter.result) {
                std::fprintf(stderr, "wendle-bench: the export failed\n");
                return 1;
            }
            // The path is kept so that the next run removes this file first and its size is
            // printed at the end.
            output = *(*exporter)->outputPath();
            // The exporter is let go after the wall time is read but before the processor time is,
            // so only the latter includes its release.
            exporter->reset();
            mine.take(seconds, bench::cpuSeconds() - cpu);
        }
        if (bare) {
            QFile::remove(reference);
            const double cpu = bench::cpuSeconds();
            QElapsedTimer timer;
            timer.start();
            if (!anchorOnce(file, stream, aac, reference)) {
                std::fprintf(stderr, "wendle-bench: the bare FFmpeg encode failed\n");
                return 1;
            }
            // The whole of anchorOnce is timed, its contexts' release and the closing of the file
            // included.
            anchor.take(double(timer.nsecsElapsed()) / 1e9, bench::cpuSeconds() - cpu);
        }
    }
    AudioExporter::setHomeDirectoryForTesting({});

    std::printf("export format=%s", formatName.toUtf8().constData());
    // Each side prints its own timing and the size of its last written file, so the two outputs
    // can be set side by side.
    if (ours)
        std::printf(" seconds=%.3f cpu_seconds=%.3f bytes=%lld", mine.seconds, mine.cpu,
                    static_cast<long long>(QFileInfo(output).size()));
    if (bare)
        std::printf(" anchor_seconds=%.3f anchor_cpu_seconds=%.3f anchor_bytes=%lld", anchor.seconds, anchor.cpu,
                    static_cast<long long>(QFileInfo(reference).size()));
    if (ours && bare)
        std::printf(" ratio=%.3f cpu_ratio=%.3f", mine.seconds / anchor.seconds, mine.cpu / anchor.cpu);
    std::printf("\n");
    return 0;
});
