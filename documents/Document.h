#pragma once

#include "engine/AudioPlayer.h"
#include "engine/MediaItem.h"
#include "platform/ui/Document.h"

#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PlayerViewController;
class PlaylistLoader;

// The playlist document: an extended M3U playlist, or any other media file as a playlist
// of one whose player is made while reading. Once the window exists its controller owns
// the live list and the player; saving writes the list the window shows.
class Document : public platform::Document {
    Q_OBJECT
    Q_PROPERTY(QObject* playerViewController READ playerViewControllerObject)
public:
    static inline const QString couldntOpenFileText = QStringLiteral("Couldn't open file");
    static inline const QString couldntSaveFileText = QStringLiteral("Couldn't save file");

    explicit Document(QObject* parent = nullptr);

    const std::shared_ptr<AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    // The player of a file opened on its own, while the file has not answered.
    const std::shared_ptr<AudioPlayer::Opening>& playerOpening() const { return playerOpening_; }
    const std::optional<QList<std::shared_ptr<MediaItem>>>& mediaItems() const { return mediaItems_; }

    // The content controller of the first window, when it is a player's.
    PlayerViewController* playerViewController() const;
    QObject* playerViewControllerObject() const;

    // A playlist up to this long is read whole before its window shows; a longer one shows
    // at once, its rows filling in as its files are read. Files that do not answer (a
    // stuck mount) are not waited for: the reading waits while answers keep coming.
    static constexpr qsizetype readBeforeShowing = 64;
    static constexpr std::chrono::milliseconds defaultQuietReadingWait{200};
    static inline std::chrono::milliseconds quietReadingWait = defaultQuietReadingWait;
    // Whether files may be waited for before their window shows: not while the decoding
    // libraries are still loading (at launch), as the window would wait for them. It shows
    // at once then; the player, the tags and the automatic start follow once they load.
    static bool defaultDecodingLibrariesLoaded();
    static inline std::function<bool()> decodingLibrariesLoaded = defaultDecodingLibrariesLoaded;
    // Whether the playlist's files are still being read.
    bool isReadingMediaItems() const;
    // Whether some of them did not answer while the window waited to show: those still
    // being read are the ones that do not answer.
    bool isReadingStalled() const { return readingStalled_ && isReadingMediaItems(); }

    std::expected<void, platform::Error> readFromURL(const QUrl& url, const QString& type) override;
    std::expected<QByteArray, platform::Error> dataOfType(const QString& type) override;
    void makeWindowControllers() override;
    void removeWindowController(platform::WindowController* controller) override;

signals:
    // Once every item of the playlist read has been filled from its file.
    void mediaItemsRead();

private:
    // The answer of the file opened on its own, after its window showed without it.
    void playerOpened(const std::shared_ptr<AudioPlayer::Opening>& opening);
    void takeTitle();

    PlaylistLoader* loader_ = nullptr;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::shared_ptr<AudioPlayer::Opening> playerOpening_;
    bool readingStalled_ = false;
    std::optional<QList<std::shared_ptr<MediaItem>>> mediaItems_;
};
