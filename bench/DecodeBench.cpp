// wendle-bench decode FILE [--runs N] [--only ours|anchor]: our opening and fills against a
// bare FFmpeg loop in this process that reads, decodes and converts the same stream to float
// planar. --only runs one side, for a profiler.
#include "bench/AnchorConverter.h"
#include "bench/Bench.h"
#include "engine/AudioPlayer.h"
#include "engine/FillBufferOperation.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

struct Run {
    double seconds = 0;
    double cpu = 0; // of every thread, for a look behind the wall time
    std::uint64_t frames = 0;
    std::uint32_t channels = 0;
    double rate = 0;
};

// The best wall time of several runs, and apart from it the least processor time.
struct Best {
    Run run{.seconds = std::numeric_limits<double>::infinity()};
    double cpu = std::numeric_limits<double>::infinity();
    void take(const Run& next)
    {
        if (next.seconds < run.seconds)
            run = next;
        cpu = std::min(cpu, next.cpu);
    }
};

// Opens the file and runs the player's buffer cycle with an audio device that takes every
// buffer at once: three half-second buffers, each handed back for refilling as soon as its
// fill is done, from the fill's completion as the player's own completions do, to the end.
std::optional<Run> decodeOnce(const QString& path, QString& error)
{
    const double cpu = bench::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    auto opened = AudioPlayer::create(path, AudioPlayer::Setup::DecodingOnly);
    if (!opened) {
        error = opened.error().recoverySuggestion();
        return std::nullopt;
    }
    std::shared_ptr<AudioPlayer> player = std::move(*opened);
    const platform::AudioFormat format = *player->audioOutputFormat();
    const auto capacity = static_cast<std::uint32_t>(format.sampleRate * 0.5);
    Run run;
    run.channels = static_cast<std::uint32_t>(format.channelCount);
    run.rate = format.sampleRate;
    bool ended = false; // read and written on the fill queue only
    int outstanding = 3;
    std::promise<void> done; // waited for once: a waiter woken after every fill would cost more than the fill
    std::function<void(std::shared_ptr<platform::PCMBuffer>)> fill = [&](std::shared_ptr<platform::PCMBuffer> buffer) {
        buffer->setFrameLength(0);
        auto operation = std::make_shared<FillBufferOperation>(player, std::move(buffer));
        operation->setCompletionBlock([&, op = operation.get()] {
            run.frames += op->buffer()->frameLength(); // after the end, fills find nothing
            ended = ended || op->reachedEndOfFile();
            if (!ended)
                fill(op->buffer());
            else if (--outstanding == 0)
                done.set_value();
        });
        player->fillBufferQueue().addOperation(std::move(operation));
    };
    for (int i = 0; i < outstanding; ++i)
        fill(std::make_shared<platform::PCMBuffer>(format, capacity));
    done.get_future().wait();
    player.reset(); // closing is part of the run, as it is of the anchor's
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpu = bench::cpuSeconds() - cpu;
    return run;
}

// The anchor: the least a program must do for the same samples. Open, find the best audio
// stream, decode every packet of it and bring each frame into half-second float planes
// (copied when the decoder already gives float planar, converted otherwise), close.
struct Anchor {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Anchor()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

std::optional<Run> anchorOnce(const QString& path)
{
    const double cpu = bench::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    Run run;
    {
        Anchor a;
        const QByteArray bytes = path.toUtf8();
        if (avformat_open_input(&a.format, bytes.constData(), nullptr, nullptr) != 0
            || avformat_find_stream_info(a.format, nullptr) < 0)
            return std::nullopt;
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(a.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index < 0 || !codec)
            return std::nullopt;
        a.decoder = avcodec_alloc_context3(codec);
        if (!a.decoder || avcodec_parameters_to_context(a.decoder, a.format->streams[index]->codecpar) < 0
            || avcodec_open2(a.decoder, codec, nullptr) < 0)
            return std::nullopt;
        const int channels = a.decoder->ch_layout.nb_channels < 2 ? 1 : 2;
        const int rate = a.decoder->sample_rate;
        bench::AnchorConverter converter(AV_SAMPLE_FMT_FLTP, channels, rate, true);
        a.packet = av_packet_alloc();
        a.frame = av_frame_alloc();
        if (!a.packet || !a.frame || rate < 1)
            return std::nullopt;

        const auto capacity = static_cast<std::size_t>(rate / 2);
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(capacity));
        std::vector<std::vector<std::uint8_t>> converted;
        std::size_t length = 0;
        while (av_read_frame(a.format, a.packet) >= 0) {
            if (a.packet->stream_index == index && avcodec_send_packet(a.decoder, a.packet) == 0) {
                while (avcodec_receive_frame(a.decoder, a.frame) == 0) {
                    const int made = converter.convert(a.frame, converted);
                    if (made <= 0)
                        continue;
                    const auto n = static_cast<std::size_t>(made);
                    if (length + n > capacity) { // the next buffer
                        run.frames += length;
                        length = 0;
                    }
                    if (n > capacity) {
                        for (auto& plane : planes)
                            plane.resize(n);
                    }
                    for (std::size_t c = 0; c < planes.size(); ++c)
                        std::memcpy(planes[c].data() + length, converted[c].data(), n * sizeof(float));
                    length += n;
                }
            }
            av_packet_unref(a.packet);
        }
        run.frames += length;
        run.channels = static_cast<std::uint32_t>(channels);
        run.rate = rate;
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpu = bench::cpuSeconds() - cpu;
    return run;
}

int decodeMode(const QStringList& args)
{
    // Best of each, interleaved: fewer runs do not settle on a busy machine.
    const auto options = bench::parseComparison(args, 21);
    if (!options || options->rest.size() != 1) {
        std::fprintf(stderr, "usage: wendle-bench decode FILE [--runs N] [--only ours|anchor]\n");
        return 2;
    }
    const QString& path = options->rest.first();
    bench::warmFile(path);
    const int runs = options->runs;
    const bool ours = options->ours;
    const bool bare = options->anchor;
    Best mine, anchor;
    for (int i = 0; i < runs; ++i) {
        if (ours) {
            QString error;
            const auto run = decodeOnce(path, error);
            if (!run) {
                std::fprintf(stderr, "wendle-bench decode: %s\n", error.toUtf8().constData());
                return 1;
            }
            mine.take(*run);
        }
        if (bare) {
            const auto run = anchorOnce(path);
            if (!run) {
                std::fprintf(stderr, "wendle-bench decode: the bare FFmpeg loop failed on %s\n",
                             path.toUtf8().constData());
                return 1;
            }
            anchor.take(*run);
        }
    }
    const Best& shown = ours ? mine : anchor;
    std::printf("decode frames=%llu rate=%g channels=%u", static_cast<unsigned long long>(shown.run.frames),
                shown.run.rate, shown.run.channels);
    if (ours)
        std::printf(" seconds=%.6f cpu_seconds=%.6f", mine.run.seconds, mine.cpu);
    if (bare)
        std::printf(" anchor_frames=%llu anchor_seconds=%.6f anchor_cpu_seconds=%.6f",
                    static_cast<unsigned long long>(anchor.run.frames), anchor.run.seconds, anchor.cpu);
    if (ours && bare)
        std::printf(" ratio=%.3f cpu_ratio=%.3f", mine.run.seconds / anchor.run.seconds, mine.cpu / anchor.cpu);
    std::printf("\n");
    // Both sides must have decoded the same samples, or the ratio compares nothing.
    return ours && bare && mine.run.frames != anchor.run.frames ? 1 : 0;
}

bench::Register reg("decode", decodeMode);

} // namespace
