// Arbitrary bytes as a playlist file: read, written and parsed again. The paths
// and names that a save writes must read back as they were; the first few entries that stay
// inside a scratch folder (which holds a named pipe, a folder and a file that is no media)
// are made into media items, as opening the playlist does.
#include "documents/ExtendedM3U.h"
#include "documents/PlaylistReader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit Qt's own statics may already be gone.
    static auto* app = new QApplication(*argc, *argv);
    (void)app;
    av_log_set_level(AV_LOG_QUIET);
    static const QString directory =
        QDir::tempPath() + QStringLiteral("/wendle-m3u-fuzz-") + QString::number(QCoreApplication::applicationPid());
    QDir(directory).mkpath(QStringLiteral("folder.mp3"));
    ::mkfifo(QFile::encodeName(directory + QStringLiteral("/pipe.mp3")).constData(), 0600);
    QFile file(directory + QStringLiteral("/text.mp3"));
    if (!file.open(QIODevice::WriteOnly) || !QDir::setCurrent(directory))
        std::abort();
    file.write("no media here\n");
    std::atexit([] { QDir(directory).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<ExtendedM3U::Entry> entries = ExtendedM3U::read(bytes);

    QList<ExtendedM3U::Track> tracks;
    for (const ExtendedM3U::Entry& entry : entries)
        tracks.append({1.5, entry.title.value_or(QString()), entry.artist.value_or(QString()), entry.path});
    const QList<ExtendedM3U::Entry> again = ExtendedM3U::parse(QString::fromUtf8(ExtendedM3U::write(tracks)));
    if (again.size() != entries.size())
        std::abort();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (again[i].path != entries[i].path)
            std::abort();
        // A name that still holds the info tag once it has been cut out cannot come back.
        const bool tagInName = entries[i].title && entries[i].title->contains(ExtendedM3U::infoTag);
        if (!tagInName && (again[i].title != entries[i].title || again[i].artist != entries[i].artist))
            std::abort();
    }

    QList<ExtendedM3U::Entry> inside;
    for (const ExtendedM3U::Entry& entry : entries)
        if (inside.size() < 8 && !entry.path.startsWith(u'/') && !entry.path.contains(QStringLiteral("..")))
            inside.append(entry);
    if (makeMediaItems(inside, QDir::currentPath()).size() != inside.size())
        std::abort();
    return 0;
}
