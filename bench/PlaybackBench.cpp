// play: CPU cost and wake-ups of real-time playback, playing and paused; seek: latency from a seek to its first buffer.
#include "bench/Bench.h"

#include "engine/AudioEqualizer.h"
#include "engine/AudioPlayer.h"
#include "platform/audio/AudioPlayerNode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/resource.h>

namespace {

// The benchmark never touches the user's own preferences.
struct PrivatePreferences {
    // Points XDG_CONFIG_HOME at a fresh temporary folder before the player is created, so any
    // settings it reads or writes land there; the folder is removed when this object goes.
    PrivatePreferences() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
    QTemporaryDir dir;
};

// Gives the argument after the name, or the fallback when the name is missing or is the last
// argument; e.g. "--seconds 5" gives "5", while a trailing "--seconds" gives the fallback.
QString option(const QStringList& args, const QString& name, const QString& fallback)
{
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time of every thread of the process, with microseconds folded into seconds.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<AudioPlayer> open(const QString& path)
{
    auto player = AudioPlayer::create(path);
    if (!player) {
        // On failure the error's description is printed and the caller gets null.
        std::fprintf(stderr, "wendle-bench: %s: %s\n", qPrintable(path), qPrintable(player.error().localizedDescription()));
        return nullptr;
    }
    return *player;
}

// Voluntary context switches of every thread of the process so far: how often it slept and
// was woken.
long long wakeups()
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Only threads alive now are read, and one whose status file cannot be opened is skipped.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

// CPU share and wake-ups per second over a stretch of the main event loop.
struct Cost {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
};

// Runs the main event loop for a while, idle between events.
void spin(int milliseconds)
{
    // The nested loop serves timers and queued events until the single shot quits it.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

int play(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: wendle-bench play FILE [--eq on|off] [--seconds S]\n");
        return 2;
    }
    PrivatePreferences preferences;
    const bool eq = option(args, QStringLiteral("--eq"), QStringLiteral("on")) == QLatin1String("on");
    // The duration is held at 0.1 s or more; text that is not a number reads as 0 and so becomes
    // 0.1.
    const double seconds = std::max(option(args, QStringLiteral("--seconds"), QStringLiteral("10")).toDouble(), 0.1);
    AudioEqualizer::shared().setActive(eq);
    if (eq)
        AudioEqualizer::shared().setFrequency6Gain(6); // a curve that does work
    auto player = open(args.first());
    if (!player)
        return 1;
    // Looping keeps the file playing through the whole measured stretch, however short the file
    // is.
    player->setLoop(true);
    spin(300); // let the first fills settle

    const auto measure = [&] {
        spin(200); // what a change of the transport set going has settled
        const double cpuStart = cpuSeconds();
        const long long wakeupsStart = wakeups();
        QElapsedTimer wall;
        wall.start();
        spin(static_cast<int>(seconds * 1000));
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        // E.g. 0.5 s of CPU over 10 s of wall time gives 5 %, and 300 more context switches over
        // the same 10 s give 30 per second.
        return Cost{100.0 * (cpuSeconds() - cpuStart) / elapsed, double(wakeups() - wakeupsStart) / elapsed};
    };
    player->play();
    const Cost playing = measure();
    player->pause();
    // Measured right after pause, so the second figure is the paused cost of the same player and
    // settings.
    const Cost paused = measure();
    player->stop();
    std::printf("play cpu_percent=%.3f wakeups_per_second=%.1f paused_cpu_percent=%.3f paused_wakeups_per_second=%.1f "
                "seconds=%g eq=%s\n",
                playing.cpuPercent, playing.wakeupsPerSecond, paused.cpuPercent, paused.wakeupsPerSecond, seconds,
                eq ? "on" : "off");
    return 0;
}

int seek(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: wendle-bench seek FILE --count N\n");
        return 2;
    }
    PrivatePreferences preferences;
    // At least one seek, so the latency list is never empty when the median is indexed.
    const int count = std::max(option(args, QStringLiteral("--count"), QStringLiteral("50")).toInt(), 1);
    auto player = open(args.first());
    if (!player)
        return 1;
    player->play();
    spin(200);

    std::mt19937 random(12345);
    // The fixed seed makes every run seek to the same positions within the first 95 % of the file;
    // a zero or negative duration leaves only position 0.
    std::uniform_real_distribution<double> position(0, std::max(player->duration() * 0.95, 0.0));
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const auto before = player->scheduledBufferCount();
        QElapsedTimer timer;
        timer.start();
        player->seek(position(random));
        // A seek counts as served once the scheduled buffer count differs from its value before
        // the call, polled every 50 µs; after 5 s the wait gives up, so a seek that schedules
        // nothing records about 5000 ms.
        while (player->scheduledBufferCount() == before && timer.elapsed() < 5000)
            QThread::usleep(50);
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        spin(20);
    }
    player->stop();
    std::sort(latencies.begin(), latencies.end());
    // With an even count this takes the upper of the two middle values, e.g. index 25 of 50.
    std::printf("seek median_ms=%.3f max_ms=%.3f\n", latencies[latencies.size() / 2], latencies.back());
    return 0;
}

bench::Register playMode("play", play);
bench::Register seekMode("seek", seek);

} // namespace
