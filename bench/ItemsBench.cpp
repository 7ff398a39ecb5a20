// wendle-bench items FILE...: a media asset and a media item per file, against a bare
// FFmpeg open + stream info + close of the same files.
#include "bench/Bench.h"
#include "engine/MediaAsset.h"
#include "engine/MediaItem.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Runs the pass once untimed, then three timed rounds, and returns the fastest in milliseconds;
// e.g. rounds of 12.4, 11.9 and 13.0 ms give 11.9, so one round slowed by other load does not
// count.
double bestOfThree(const std::function<void()>& pass)
{
    pass(); // warms the page cache and the icon cache
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        pass();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// One path that is not an existing file ends the run with status 2 before anything is timed; paths
// are made absolute so both passes open the same files.
int runItems(const QStringList& args)
{
    QStringList files;
    for (const QString& arg : args) {
        if (!QFileInfo(arg).isFile()) {
            std::fprintf(stderr, "items: not a file: %s\n", arg.toUtf8().constData());
            return 2;
        }
        files << QFileInfo(arg).absoluteFilePath();
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: wendle-bench items FILE...\n");
        return 2;
    }

    double ours = 0;
    double bare = 0;
    {
        bench::QuietStderr quiet;
        ours = bestOfThree([&] {
            for (const QString& file : files) {
                // The item's title is asked for so the timing includes whatever work producing it
                // takes.
                MediaItem item{MediaAsset(QUrl::fromLocalFile(file))};
                (void)item.title();
            }
        });
        bare = bestOfThree([&] {
            for (const QString& file : files) {
                AVFormatContext* context = nullptr;
                // A file FFmpeg cannot open adds only its failed open to the bare time.
                if (avformat_open_input(&context, file.toUtf8().constData(), nullptr, nullptr) != 0)
                    continue;
                avformat_find_stream_info(context, nullptr);
                avformat_close_input(&context);
            }
        });
    }
    // Both totals are divided by the file count, e.g. 3 files at 30 ms and 12 ms print 10.000 and
    // 4.000 ms per file and ratio 2.50; a zero bare time prints ratio 0.
    const double n = files.size();
    std::printf("items files=%d ms_per_file=%.3f bare_ms_per_file=%.3f ratio=%.2f\n", int(files.size()), ours / n,
                bare / n, bare > 0 ? ours / bare : 0.0);
    return 0;
}

// Puts runItems under the mode name "items".
bench::Register reg("items", runItems);

} // namespace
