// wendle-bench open FILE.m3u: opens the playlist as a document and shows its window
// offscreen; prints the time from the call until the window is shown and the resident
// memory after. Then, as the anchor, the same entries read one after another as a media
// item each, the way a single thread would.
#include "app/DurationTransformer.h"
#include "bench/Bench.h"
#include "documents/DocumentScenes.h"
#include "documents/ExtendedM3U.h"
#include "documents/PlaylistReader.h"
#include "engine/MediaItem.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The probe prints every container tag; the console must not be what is measured.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int runOpen(const QStringList& args)
{
    if (args.size() != 1 || !QFileInfo(args.first()).isFile()) {
        std::fprintf(stderr, "usage: wendle-bench open FILE.m3u\n");
        return 2;
    }
    const QString path = QFileInfo(args.first()).absoluteFilePath();
    registerDocumentScenes();
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);

    platform::Document* document = nullptr;
    qsizetype entries = 0;
    double ms = 0;
    {
        QuietStderr quiet;
        QElapsedTimer timer;
        timer.start();
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(path), true, [&](platform::Document* opened, bool, const platform::Error*) { document = opened; });
        if (!document || document->windowControllers().isEmpty())
            return 1;
        platform::Window* window = document->windowControllers().first()->window();
        while (!window->isVisible())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ms = timer.nsecsElapsed() / 1e6;
        if (const auto text = ExtendedM3U::readFile(path))
            entries = ExtendedM3U::parse(*text).size();
    }
    std::printf("open entries=%lld ms=%.1f rss_mb=%.1f\n", static_cast<long long>(entries), ms, residentMegabytes());
    std::fflush(stdout);

    double sequential = 0;
    {
        QuietStderr quiet;
        const auto parsed = ExtendedM3U::parse(*ExtendedM3U::readFile(path));
        QElapsedTimer timer;
        timer.start();
        for (const ExtendedM3U::Entry& entry : parsed) {
            MediaItem item{MediaAsset(entryUrl(entry.path))};
            (void)item.title();
        }
        sequential = timer.nsecsElapsed() / 1e6;
    }
    std::printf("anchor sequential_read_ms=%.1f\n", sequential);
    document->close();
    return 0;
}

bench::Register reg("open", runOpen);

} // namespace
