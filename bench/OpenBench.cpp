// wendle-bench open FILE.m3u: opens the playlist as a document and shows its window
// offscreen; prints the time from the call until the window is shown (shown_ms), until
// every entry has been read (ms), how many entries hold playable media, and the resident
// memory after. Two anchors: before it, in the same process, an empty playlist opened the
// same way (the resident memory of the program with one window and no entries, so that
// the difference is what the entries cost); after it, the same entries read one after
// another as a media item each, the way a single thread would.
#include "app/DurationTransformer.h"
#include "bench/Bench.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/ExtendedM3U.h"
#include "documents/PlayerViewController.h"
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
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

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

struct Opened {
    platform::Document* document = nullptr;
    qsizetype entries = 0;
    qsizetype playable = 0;
    double shownMs = 0;
    double ms = 0;
};

// Opens the playlist and returns once its window is shown.
std::optional<Opened> openShown(const QString& path)
{
    bench::QuietStderr quiet;
    Opened opened;
    QElapsedTimer timer;
    timer.start();
    platform::DocumentController::shared().openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(path), true, [&](platform::Document* document, bool, const platform::Error*) {
            opened.document = document;
        });
    if (!opened.document || opened.document->windowControllers().isEmpty())
        return std::nullopt;
    platform::Window* window = opened.document->windowControllers().first()->window();
    while (!window->isVisible())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    opened.shownMs = timer.nsecsElapsed() / 1e6;
    const auto* document = qobject_cast<Document*>(opened.document);
    while (document && document->isReadingMediaItems())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    opened.ms = timer.nsecsElapsed() / 1e6;
    // Counted from what the document read: parsing the file again here would leave its
    // freed lines in the heap that is about to be measured.
    if (document && document->mediaItems()) {
        opened.entries = document->mediaItems()->size();
        for (const auto& item : *document->mediaItems())
            opened.playable += item->asset().isAudioPlayable() ? 1 : 0;
    }
    return opened;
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

    QTemporaryDir scratch;
    const QString emptyPath = scratch.filePath(QStringLiteral("empty.m3u"));
    if (QFile empty(emptyPath); !scratch.isValid() || !empty.open(QIODevice::WriteOnly) || empty.write("#EXTM3U\n") < 0)
        return 1;
    const auto bare = openShown(emptyPath);
    if (!bare)
        return 1;
    const double bareMegabytes = residentMegabytes();
    // Closed first, so that what is measured next is one window as a user would have it.
    bare->document->close();
    QCoreApplication::processEvents();

    const auto opened = openShown(path);
    if (!opened)
        return 1;
    // The readers hand their memory back as they end, just after the last entry is read.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double megabytes = residentMegabytes();
    std::printf("open entries=%lld shown_ms=%.1f ms=%.1f playable=%lld rss_mb=%.1f\n",
                static_cast<long long>(opened->entries), opened->shownMs, opened->ms,
                static_cast<long long>(opened->playable), megabytes);
    std::printf("anchor empty_playlist_rss_mb=%.1f kb_per_entry=%.2f\n", bareMegabytes,
                opened->entries > 0 ? (megabytes - bareMegabytes) * 1024.0 / double(opened->entries) : 0.0);
    std::fflush(stdout);
    platform::Document* document = opened->document;

    // Each start and stop of the player touches every item of the list (its playing flag).
    if (const auto* playlist = qobject_cast<Document*>(document)) {
        PlayerViewController* controller = playlist->playerViewController();
        if (controller && controller->audioPlayer()) {
            constexpr int toggles = 20;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < toggles; ++i) {
                controller->togglePlayPause();
                QCoreApplication::processEvents();
            }
            std::printf("play_pause_ms=%.2f\n", timer.nsecsElapsed() / 1e6 / toggles);
        }
    }

    double sequential = 0;
    {
        bench::QuietStderr quiet;
        const auto parsed = ExtendedM3U::read(*ExtendedM3U::readBytes(path));
        const QString folder = QFileInfo(path).absolutePath();
        QElapsedTimer timer;
        timer.start();
        for (const ExtendedM3U::Entry& entry : parsed) {
            MediaItem item{MediaAsset(entryUrl(entry, folder))};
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
