#pragma once

#include "documents/ExtendedM3U.h"
#include "engine/MediaItem.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// Probes media files on worker threads, several at once, each within a time limit: a file
// whose read blocks (a stuck network or FUSE mount) is given up and counted as not
// playable, and a fresh worker goes on with the rest. Results are taken on the thread that
// made the probes, in the order the probes end.
class MediaProbes {
public:
    struct Options {
        std::chrono::milliseconds timeLimit{10000};
        // Workers at a time; none says as many as the machine suggests (at most six).
        int threads = 0;
        // What a probe is; the media probe unless a test needs another.
        std::function<MediaAsset(const QUrl&)> probe;
    };

    explicit MediaProbes(std::vector<QUrl> urls);
    MediaProbes(std::vector<QUrl> urls, Options options);
    // Stops the workers after their current probe, without waiting for it: a stuck one
    // ends on its own, later.
    ~MediaProbes();
    MediaProbes(const MediaProbes&) = delete;
    MediaProbes& operator=(const MediaProbes&) = delete;

    // The probes that have ended since the last call, as (index, asset); waits at most the
    // limit (max: for good) for at least one, or until nothing is left to take.
    // A probe given up for its time has no asset.
    std::vector<std::pair<std::size_t, std::optional<MediaAsset>>> take(std::chrono::milliseconds limit);
    // Whether every probe's result has been taken.
    bool allTaken() const;
    // Called on a worker thread whenever results arrive that nobody has been told of yet.
    void setWake(std::function<void()> wake);
    // Hands what the probes read back to be freed off this thread, once it has served. Freed
    // here, the readers' small blocks would be reused for the playlist's lasting data and
    // keep each reader's memory from ever going back to the system.
    void discard(std::vector<std::shared_ptr<const platform::MediaMetadata>> read);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Items of a playlist's entries, in file order, at once: each shows the entry's title and
// artist, or the stand-ins of an item not probed yet, until a PlaylistLoader fills it.
// Relative entries are taken in the playlist's folder.
QList<std::shared_ptr<MediaItem>> makeUnprobedItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder);

// Fills the items of a playlist from their files while the window is up: every item that
// is probed reads its tags and then takes its entry's title and artist again. Main thread.
class PlaylistLoader : public QObject {
    Q_OBJECT
public:
    PlaylistLoader(const QList<std::shared_ptr<MediaItem>>& items, const QList<ExtendedM3U::Entry>& entries,
                   QObject* parent = nullptr, MediaProbes::Options options = {});
    ~PlaylistLoader() override;
    bool isFinished() const { return finished_; }
    // Fills the rest here and now, without the event loop; with a quiet time, only while
    // answers keep coming: gives up once none has come for that long (a file that does not
    // answer is left to its probe's limit) and fills the rest later.
    void waitUntilFinished(std::chrono::milliseconds quiet = std::chrono::milliseconds::max());

    // The title and artist an entry listed (none when it named none), for an item of this
    // loader whose file has not been read: its probe pending or given up. Nothing for an
    // item that was read or is not this loader's.
    using ListedNames = std::pair<std::optional<QString>, std::optional<QString>>;
    std::optional<ListedNames> unreadNames(const MediaItem& item) const;

signals:
    // Once, when every item has been filled.
    void finished();

private:
    // Waits for answers with wait, at most the quiet time each.
    void fill(bool wait, std::chrono::milliseconds quiet = std::chrono::milliseconds::max());

    std::vector<std::weak_ptr<MediaItem>> items_;
    std::vector<ListedNames> names_;
    // Made when first asked for (a save while reading), not for every playlist.
    mutable std::unordered_map<const MediaItem*, std::size_t> indexOf_;
    // Kept past the end: those items still show stand-ins.
    std::unordered_map<const MediaItem*, std::pair<std::weak_ptr<MediaItem>, ListedNames>> givenUp_;
    MediaProbes probes_;
    std::vector<std::pair<std::size_t, std::optional<MediaAsset>>> backlog_; // last first
    bool finished_ = false;
    // Rung by the workers when results arrive: a write that allocates nothing on their
    // threads (a posted call would, and be freed here, with the cost discard() avoids).
    int wakeFd_ = -1;
};

// The complete items of a playlist's entries (made and filled before this returns).
QList<std::shared_ptr<MediaItem>> makeMediaItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder);

// What an entry's line names. A path, absolute or taken in the playlist's folder; a
// "file:" URL (percent-decoded, "localhost" or no host, an unencoded "?" or "#" taken as part
// of the name) as the local file it names; any
// other URL as itself, which no probe opens. A line of legacy text names the file its
// bytes name when that file exists.
QUrl entryUrl(const ExtendedM3U::Entry& entry, const QString& folder);
QUrl entryUrl(const QString& line, const QString& folder);
// An entry's probe. A listed file that is not there is looked for under the other
// spellings of its path that playlists from other systems use (folders separated by
// backslashes, a percent-encoded name, blanks after the name); the name as written wins
// where it exists.
MediaAsset probeEntry(const QUrl& url);
