#include "documents/PlaylistReader.h"

#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/MainQueue.h"

#include <QElapsedTimer>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <iterator>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A scheme of two letters or more: "C:\\Music" is a Windows path, no URL.
bool hasUrlScheme(const QString& line)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(line).hasMatch();
}

// C:\Music\a.mp3, \\server\share\a.mp3 or file:///C:/Music/a.mp3: a path on a Windows
// machine, which no folder here holds.
bool isWindowsAbsolute(const QString& line)
{
    static const QRegularExpression absolute(
        QStringLiteral("^([A-Za-z]:[\\\\/]|\\\\\\\\|file:(//(localhost)?)?/[A-Za-z](:|%3A)/)"),
        QRegularExpression::CaseInsensitiveOption);
    return absolute.match(line).hasMatch();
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

MediaAsset probeEntry(const QUrl& url)
{
    MediaAsset asset(url);
    if (asset.failure() != MediaAsset::Failure::missingFile || !url.isLocalFile())
        return asset;
    if (const auto found = MediaAsset::otherSpellingOfMissing(url.toLocalFile()))
        return MediaAsset(QUrl::fromLocalFile(*found));
    return asset;
}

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
    // A file has no query or fragment: a "?" or "#" left unencoded is part of its name.
    QString path = url.toLocalFile();
    if (url.hasQuery())
        path += u'?' + url.query(QUrl::FullyDecoded);
    if (url.hasFragment())
        path += u'#' + url.fragment(QUrl::FullyDecoded);
    return QUrl::fromLocalFile(pathInFolder(path, folder));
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

struct MediaProbes::State {
    using Clock = std::chrono::steady_clock;

    std::vector<QUrl> urls;
    Options options;
    std::mutex mutex;
    std::condition_variable resultsReady;
    std::condition_variable runningChanged;
    std::size_t next = 0;
    std::size_t taken = 0;
    std::vector<std::pair<std::size_t, std::optional<MediaAsset>>> done;
    std::map<std::size_t, Clock::time_point> running; // index, deadline
    std::map<std::size_t, platform::backgroundThreads::LetGo> probing; // index, its worker's
    std::map<std::size_t, bool> givenUp;              // index, whether a new worker took over
    std::function<void()> wake;
    std::vector<std::shared_ptr<const platform::MediaMetadata>> discarded;
    bool told = false;
    bool stopping = false;
    int workers = 0;
    int stuck = 0; // workers still inside a probe that was given up
    int replacements = 0;

    // Workers that may be stuck for good: past these, the remaining workers go on alone.
    static constexpr int maximumReplacements = 16;
    // Each worker leaves about a probe's worth of memory (1.5 MB) with the process once it
    // is done; eight read a long playlist no faster than six.
    static constexpr int maximumThreads = 6;

    void publish(std::size_t index, std::optional<MediaAsset> asset)
    {
        done.emplace_back(index, std::move(asset));
        if (!told && wake) {
            told = true;
            wake();
        }
        resultsReady.notify_all();
    }

    static void startWorker(const std::shared_ptr<State>& state)
    {
        ++state->workers;
        platform::backgroundThreads::start([state] { work(state); });
    }

    static void work(const std::shared_ptr<State>& state)
    {
        // Below the interface: the window is shown and answers while the files are read.
        ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
        std::vector<std::shared_ptr<const platform::MediaMetadata>> freeing;
        for (;;) {
            freeing.clear();
            std::size_t index = 0;
            {
                std::lock_guard lock(state->mutex);
                freeing.swap(state->discarded);
                if (state->stopping || state->next >= state->urls.size())
                    break;
                index = state->next++;
                state->running[index] = Clock::now() + state->options.timeLimit;
                state->probing[index] = platform::backgroundThreads::current();
                state->runningChanged.notify_all();
            }
            MediaAsset asset = state->options.probe(state->urls[index]);
            std::lock_guard lock(state->mutex);
            if (const auto gone = state->givenUp.find(index); gone != state->givenUp.end()) {
                const bool replaced = gone->second;
                state->givenUp.erase(gone);
                --state->stuck;
                if (replaced) {
                    --state->workers;
                    return; // another worker does this one's work now
                }
                continue;
            }
            state->running.erase(index);
            state->probing.erase(index);
            state->runningChanged.notify_all();
            state->publish(index, std::move(asset));
        }
        bool last = false;
        {
            std::lock_guard lock(state->mutex);
            std::move(state->discarded.begin(), state->discarded.end(), std::back_inserter(freeing));
            state->discarded.clear();
            last = --state->workers == 0;
        }
        freeing.clear();
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The probes leave their freed memory in the workers' own arenas, which would
        // otherwise stay resident for the life of the process. Under a sanitizer the heap is
        // the sanitizer's, and glibc's arenas it walks were never set up for use (it crashed
        // there, now and then).
        if (last)
            malloc_trim(0);
#else
        (void)last;
#endif
    }

    // Gives up the probes that overran their time; ends when nothing is left to probe.
    static void supervise(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        while (!state->stopping && (state->next < state->urls.size() || !state->running.empty())) {
            if (state->running.empty()) {
                state->runningChanged.wait(lock);
                continue;
            }
            const auto now = Clock::now();
            auto earliest = Clock::time_point::max();
            for (auto it = state->running.begin(); it != state->running.end();) {
                if (it->second > now) {
                    earliest = std::min(earliest, it->second);
                    ++it;
                    continue;
                }
                const bool replace = state->replacements < maximumReplacements;
                state->givenUp[it->first] = replace;
                ++state->stuck;
                state->publish(it->first, std::nullopt);
                // Stuck, perhaps for good: the process need not wait for it to end.
                if (const auto worker = state->probing.find(it->first); worker != state->probing.end()) {
                    worker->second();
                    state->probing.erase(worker);
                }
                it = state->running.erase(it);
                if (replace) {
                    ++state->replacements;
                    startWorker(state);
                }
            }
            if (earliest != Clock::time_point::max())
                state->runningChanged.wait_until(lock, earliest);
        }
    }
};

MediaProbes::MediaProbes(std::vector<QUrl> urls) : MediaProbes(std::move(urls), Options{}) {}

MediaProbes::MediaProbes(std::vector<QUrl> urls, Options options) : state_(std::make_shared<State>())
{
    state_->urls = std::move(urls);
    state_->options = std::move(options);
    if (!state_->options.probe)
        state_->options.probe = probeEntry;
    if (state_->urls.empty())
        return;
    const int wanted =
        state_->options.threads > 0 ? state_->options.threads : std::clamp(QThread::idealThreadCount(), 2, State::maximumThreads);
    const std::size_t threads = std::min<std::size_t>(state_->urls.size(), std::size_t(wanted));
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < threads; ++i)
        State::startWorker(state_);
    platform::backgroundThreads::start([state = state_] { State::supervise(state); });
}

MediaProbes::~MediaProbes()
{
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake = nullptr;
    state_->runningChanged.notify_all();
    // The workers end after the probe they are in, on their own: nothing here waits for
    // them. The program waits for them as it ends (they are background threads), but not
    // for those stuck in a probe given up.
}

std::vector<std::pair<std::size_t, std::optional<MediaAsset>>> MediaProbes::take(std::chrono::milliseconds limit)
{
    std::unique_lock lock(state_->mutex);
    const auto ready = [&] { return !state_->done.empty() || state_->taken == state_->urls.size(); };
    if (limit == std::chrono::milliseconds::max())
        state_->resultsReady.wait(lock, ready);
    else
        state_->resultsReady.wait_for(lock, limit, ready);
    auto results = std::move(state_->done);
    state_->done.clear();
    state_->taken += results.size();
    state_->told = false;
    return results;
}

bool MediaProbes::allTaken() const
{
    std::lock_guard lock(state_->mutex);
    return state_->taken == state_->urls.size();
}

void MediaProbes::setWake(std::function<void()> wake)
{
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
    if (!state_->done.empty() && !state_->told && state_->wake) {
        state_->told = true;
        state_->wake();
    }
}

void MediaProbes::discard(std::vector<std::shared_ptr<const platform::MediaMetadata>> read)
{
    std::unique_lock lock(state_->mutex);
    if (state_->workers > state_->stuck) {
        state_->discarded.insert(state_->discarded.end(), std::make_move_iterator(read.begin()),
                                 std::make_move_iterator(read.end()));
        return;
    }
    lock.unlock();
    // The workers have ended: a thread of its own, which leaves nothing behind.
    platform::backgroundThreads::start([read = std::move(read)]() mutable { read.clear(); });
}

QList<std::shared_ptr<MediaItem>> makeUnprobedItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder)
{
    QList<std::shared_ptr<MediaItem>> items;
    items.reserve(entries.size());
    for (const ExtendedM3U::Entry& entry : entries) {
        auto item = platform::makeMainThreadShared<MediaItem>(entryUrl(entry, folder), MediaItem::Unprobed{});
        if (entry.title)
            item->setTitle(*entry.title);
        if (entry.artist)
            item->setArtist(*entry.artist);
        if (!item->asset().url().isLocalFile() || isWindowsAbsolute(entry.path))
            item->setPlaylistEntry(entry.path);
        items.append(std::move(item));
    }
    return items;
}

namespace {

std::vector<QUrl> urlsOf(const QList<std::shared_ptr<MediaItem>>& items)
{
    std::vector<QUrl> urls;
    urls.reserve(items.size());
    for (const auto& item : items)
        urls.push_back(item->asset().url());
    return urls;
}

} // namespace

PlaylistLoader::PlaylistLoader(const QList<std::shared_ptr<MediaItem>>& items,
                               const QList<ExtendedM3U::Entry>& entries, QObject* parent, MediaProbes::Options options)
    : QObject(parent), probes_(urlsOf(items), std::move(options))
{
    items_.reserve(items.size());
    names_.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        items_.push_back(items[i]);
        names_.emplace_back(i < entries.size() ? entries[i].title : std::nullopt,
                            i < entries.size() ? entries[i].artist : std::nullopt);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        auto* notifier = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            eventfd_t rung = 0;
            ::eventfd_read(wakeFd_, &rung);
            fill(false);
        });
        probes_.setWake([fd = wakeFd_] { ::eventfd_write(fd, 1); });
    } else {
        probes_.setWake([this] { QMetaObject::invokeMethod(this, [this] { fill(false); }, Qt::QueuedConnection); });
    }
    if (probes_.allTaken())
        QMetaObject::invokeMethod(this, [this] { fill(false); }, Qt::QueuedConnection);
}

PlaylistLoader::~PlaylistLoader()
{
    // No worker rings once this returns.
    probes_.setWake(nullptr);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PlaylistLoader::waitUntilFinished(std::chrono::milliseconds quiet)
{
    fill(true, quiet);
}

void PlaylistLoader::fill(bool wait, std::chrono::milliseconds quiet)
{
    if (finished_)
        return;
    // Without waiting, a share of the main thread at a time: the window stays responsive
    // while thousands of rows fill in.
    constexpr qint64 budgetMs = 12;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::shared_ptr<const platform::MediaMetadata>> read;
    const auto discardRead = [&] {
        if (!read.empty())
            probes_.discard(std::exchange(read, {}));
    };
    for (;;) {
        if (backlog_.empty()) {
            backlog_ = probes_.take(wait ? quiet : std::chrono::milliseconds(0));
            std::reverse(backlog_.begin(), backlog_.end());
            if (wait && backlog_.empty() && !probes_.allTaken())
                return; // the rest comes through the event loop
        }
        while (!backlog_.empty() && (wait || timer.elapsed() < budgetMs)) {
            auto [index, asset] = std::move(backlog_.back());
            backlog_.pop_back();
            const auto item = items_[index].lock();
            // A probe given up leaves the stand-ins: the file is not read here either.
            if (!item)
                continue;
            if (!asset) {
                givenUp_.insert_or_assign(item.get(), std::pair{std::weak_ptr(item), names_[index]});
                item->giveUpProbe();
                continue;
            }
            if (const auto& metadata = asset->probedMetadata())
                read.push_back(metadata);
            item->readProbe(std::move(*asset));
            if (const auto& title = names_[index].first)
                item->setTitle(*title);
            if (const auto& artist = names_[index].second)
                item->setArtist(*artist);
        }
        discardRead();
        if (backlog_.empty() && probes_.allTaken()) {
            finished_ = true;
            // The loader may live as long as its document: what it kept per entry goes now.
            items_ = decltype(items_)();
            names_ = decltype(names_)();
            indexOf_ = decltype(indexOf_)();
            backlog_ = decltype(backlog_)();
            emit finished();
            return;
        }
        if (!wait) {
            if (!backlog_.empty())
                QMetaObject::invokeMethod(this, [this] { fill(false); }, Qt::QueuedConnection);
            return;
        }
    }
}

std::optional<PlaylistLoader::ListedNames> PlaylistLoader::unreadNames(const MediaItem& item) const
{
    if (const auto gone = givenUp_.find(&item); gone != givenUp_.end() && gone->second.first.lock().get() == &item)
        return gone->second.second;
    if (finished_ || !item.probePending())
        return std::nullopt;
    if (indexOf_.empty())
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (const auto live = items_[i].lock())
                indexOf_.emplace(live.get(), i);
    const auto found = indexOf_.find(&item);
    if (found == indexOf_.end() || items_[found->second].lock().get() != &item)
        return std::nullopt;
    return names_[found->second];
}

QList<std::shared_ptr<MediaItem>> makeMediaItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder)
{
    const auto items = makeUnprobedItems(entries, folder);
    PlaylistLoader loader(items, entries);
    loader.waitUntilFinished();
    return items;
}
