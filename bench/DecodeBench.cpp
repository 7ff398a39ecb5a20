// wendle-bench decode FILE: our opening and fills against the ffmpeg command on the same file.
#include "bench/Bench.h"
#include "engine/AudioPlayer.h"
#include "engine/FillBufferOperation.h"

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

struct Run {
    double seconds = 0;
    std::uint64_t frames = 0;
    std::uint32_t channels = 0;
    double rate = 0;
};

// Opens the file and fills half-second buffers, one operation after another, to the end.
std::optional<Run> decodeOnce(const QString& path, QString& error)
{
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
    auto buffer = std::make_shared<platform::PCMBuffer>(format, capacity);
    for (;;) {
        buffer->setFrameLength(0);
        auto operation = std::make_shared<FillBufferOperation>(player, buffer);
        player->fillBufferQueue().addOperation(operation);
        operation->waitUntilFinished();
        run.frames += operation->buffer()->frameLength();
        buffer = operation->buffer();
        if (operation->reachedEndOfFile())
            break;
    }
    player->fillBufferQueue().waitUntilAllOperationsAreFinished();
    player.reset(); // closing is part of the run, as it is of ffmpeg's
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

std::optional<double> ffmpegOnce(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "quiet", "-i", path, "-map", "0:a:0", "-f", "f32le", "-acodec",
                                            "pcm_f32le", "-y", "/dev/null"});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return std::nullopt;
    return double(timer.nsecsElapsed()) / 1e9;
}

int decodeMode(const QStringList& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: wendle-bench decode FILE\n");
        return 2;
    }
    const QString& path = args.first();
    Run best;
    best.seconds = std::numeric_limits<double>::infinity();
    double ffmpegBest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        QString error;
        const auto run = decodeOnce(path, error);
        if (!run) {
            std::fprintf(stderr, "wendle-bench decode: %s\n", error.toUtf8().constData());
            return 1;
        }
        if (run->seconds < best.seconds)
            best = *run;
        const auto ffmpeg = ffmpegOnce(path);
        if (!ffmpeg) {
            std::fprintf(stderr, "wendle-bench decode: ffmpeg failed on %s\n", path.toUtf8().constData());
            return 1;
        }
        ffmpegBest = std::min(ffmpegBest, *ffmpeg);
    }
    std::printf("decode frames=%llu rate=%g channels=%u seconds=%.6f ffmpeg_seconds=%.6f ratio=%.3f\n",
                static_cast<unsigned long long>(best.frames), best.rate, best.channels, best.seconds, ffmpegBest,
                best.seconds / ffmpegBest);
    return 0;
}

bench::Register reg("decode", decodeMode);

} // namespace
