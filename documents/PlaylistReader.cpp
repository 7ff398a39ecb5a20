#include "documents/PlaylistReader.h"

#include "platform/foundation/MainQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Probes ahead of the item being made, no further than the window: the probes hold the
// files' pictures until their items take them.
class ProbePool {
public:
    explicit ProbePool(std::vector<QUrl> urls)
        : urls_(std::move(urls)), assets_(urls_.size())
    {
        // Each worker's malloc arena keeps about a megabyte of its probes' freed memory
        // resident after the read (glibc trims only the main arena's top), and the main
        // thread, which makes the items, keeps up with no more than a few.
        const std::size_t threads =
            std::min<std::size_t>(urls_.size(), std::clamp(QThread::idealThreadCount(), 2, 4));
        window_ = std::max<std::size_t>(threads * 4, 8);
        for (std::size_t i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~ProbePool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // jthreads join here
    }

    MediaAsset take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return assets_[index].has_value(); });
        MediaAsset asset = std::move(*assets_[index]);
        assets_[index].reset();
        taken_ = index + 1;
        lock.unlock();
        changed_.notify_all();
        return asset;
    }

private:
    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || (next_ < urls_.size() && next_ < taken_ + window_); });
                if (stopping_)
                    return;
                index = next_++;
            }
            MediaAsset asset(urls_[index]);
            {
                std::lock_guard lock(mutex_);
                assets_[index].emplace(std::move(asset));
            }
            changed_.notify_all();
        }
    }

    const std::vector<QUrl> urls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<MediaAsset>> assets_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    std::size_t window_ = 8;
    bool stopping_ = false;
    std::vector<std::jthread> workers_; // last, so that the workers stop before the rest goes
};

} // namespace

namespace {

// A scheme of two letters or more: "C:\\Music" is a Windows path, no URL.
bool hasUrlScheme(const QString& line)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(line).hasMatch();
}

QString pathInFolder(QString path, const QString& folder)
{
    if (QDir::isAbsolutePath(path))
        return path;
    // "./" names the folder itself; ".." is left alone, as a link may stand before it.
    while (path.startsWith(u"./"))
        path.remove(0, 2);
    return QDir(folder).absoluteFilePath(path);
}

} // namespace

QUrl entryUrl(const QString& line, const QString& folder)
{
    if (!hasUrlScheme(line))
        return QUrl::fromLocalFile(pathInFolder(line, folder));
    QUrl url(line);
    if (url.scheme().compare(u"file", Qt::CaseInsensitive) != 0)
        return url;
    if (url.host().compare(u"localhost", Qt::CaseInsensitive) == 0)
        url.setHost(QString());
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url; // a file on another machine
    return QUrl::fromLocalFile(pathInFolder(url.toLocalFile(), folder));
}

QUrl entryUrl(const ExtendedM3U::Entry& entry, const QString& folder)
{
    if (!entry.bytes.isEmpty()) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = utf8.decode(entry.bytes);
        if (!utf8.hasError() && name != entry.path && !hasUrlScheme(name)) {
            const QString path = pathInFolder(name, folder);
            if (QFileInfo::exists(path))
                return QUrl::fromLocalFile(path);
        }
    }
    return entryUrl(entry.path, folder);
}

QList<std::shared_ptr<MediaItem>> makeMediaItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder)
{
    QList<std::shared_ptr<MediaItem>> items;
    if (entries.isEmpty())
        return items;
    std::vector<QUrl> urls;
    urls.reserve(entries.size());
    for (const ExtendedM3U::Entry& entry : entries)
        urls.push_back(entryUrl(entry, folder));

    items.reserve(entries.size());
    {
        ProbePool pool(std::move(urls));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            auto item = platform::makeMainThreadShared<MediaItem>(pool.take(std::size_t(i)));
            if (const auto& title = entries[i].title)
                item->setTitle(*title);
            if (const auto& artist = entries[i].artist)
                item->setArtist(*artist);
            if (!item->asset().url().isLocalFile())
                item->setPlaylistEntry(entries[i].path);
            items.append(std::move(item));
        }
    }
#if defined(__GLIBC__)
    // The workers' probes leave their freed memory in arenas of their own, which would
    // otherwise stay resident for the life of the process. Only once the pool is gone:
    // a worker hands its cached chunks back to its arena as it ends.
    malloc_trim(0);
#endif
    return items;
}
