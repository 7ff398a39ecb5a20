#pragma once

#include "engine/MediaAsset.h"
#include "platform/ui/SharingService.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <mutex>
#include <optional>

class MediaItem;

// Tells of every item's row changes (title, artist, duration, playing, the probe's
// outcome) in one place: a model listens once for all its rows, where a connection per
// item would cost a long playlist a few hundred bytes an entry. Lives on the interface
// thread and tells only of changes made there (an item made elsewhere has no row yet).
class MediaItemRowChanges : public QObject {
    Q_OBJECT
public:
    static MediaItemRowChanges& shared();

signals:
    void rowChanged(MediaItem* item);
};

// One track of a playlist: its file and what the playlist shows of it. Strings and the
// image are null when unset.
class MediaItem : public QObject, public platform::SharingServiceDelegate {
    Q_OBJECT
    // For bindings a number of seconds (double), or no value when the length is unknown.
    Q_PROPERTY(QVariant duration READ durationValue NOTIFY durationChanged)
    Q_PROPERTY(QString artist READ artist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(QString album READ album WRITE setAlbum NOTIFY albumChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QImage artwork READ artwork WRITE setArtwork NOTIFY artworkChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)

public:
    static inline const QString aboutToShareLine = QStringLiteral("about to share");
    static inline const QString sharingFailedPrefix = QStringLiteral("sharing failed: ");
    static inline const char* const unknownArtist = "Unknown";
    static inline const char* const placeholderImageName = "question";
    static constexpr int thumbnailSize = 64;

    // Reads the item's tags, artwork and duration before returning.
    explicit MediaItem(MediaAsset asset, QObject* parent = nullptr);
    // An item whose file has not been probed yet: the fallbacks that need no file (the name,
    // "Unknown", the bundle's "question") until readProbe() brings what the file holds.
    struct Unprobed {};
    MediaItem(const QUrl& url, Unprobed, QObject* parent = nullptr);
    // Takes the probe of the item's file (same URL) and fills the fields from it anew.
    void readProbe(MediaAsset asset);
    // Until its probe comes (or is given up) an item is not known to be unplayable.
    bool probePending() const { return probePending_; }
    void giveUpProbe();

    const MediaAsset& asset() const { return asset_; }

    std::optional<double> duration() const { return duration_; }
    // The duration as the property system hands it to a bound column: a double, or an
    // invalid value (shown as nothing) when unknown.
    QVariant durationValue() const { return duration_ ? QVariant(*duration_) : QVariant(); }
    QString artist() const { return artist_; }
    QString album() const { return album_; }
    QString title() const { return title_; }
    // A cover is decoded when first asked for (a playlist shows few of its covers at once).
    QImage artwork() const;
    bool playing() const { return playing_; }

    void setDuration(std::optional<double> duration);
    void setArtist(const QString& artist);
    void setAlbum(const QString& album);
    void setTitle(const QString& title);
    void setArtwork(const QImage& artwork);
    void setPlaying(bool playing);
    // Whether the title and artist are the stand-ins of a file that named neither (its
    // name, "Unknown"), not names of its own.
    bool namesAreStandIns() const;

    // The line a playlist named the item by when that names no local file (a URL of
    // another scheme) or a file on a Windows machine: a save writes it back as it was read
    // unless the file was found here. Null otherwise.
    const QString& playlistEntry() const { return playlistEntry_; }
    void setPlaylistEntry(const QString& line) { playlistEntry_ = line; }

    // Fills the fields from the file, then the fallbacks: the file name, "Unknown", the
    // duration, the file type's icon, the bundle image "question".
    void loadMetadata();

    void sharingServiceDidFailToShareItems(platform::SharingService* service, const QList<QUrl>& items,
                                           const platform::Error& error) override;

public slots:
    // The sender is a menu item whose data is the sharing service to perform.
    void shareWithMenuItem(QObject* sender = nullptr);

signals:
    void durationChanged();
    void artistChanged();
    void albumChanged();
    void titleChanged();
    void artworkChanged();
    void playingChanged();

private:
    // After any change of what a list row shows, besides that property's own signal.
    void rowDidChange();
    void applyMetadata(const platform::MediaMetadata& metadata);
    QImage fallbackArtwork() const;

    MediaAsset asset_;
    std::optional<double> duration_;
    QString artist_;
    QString album_;
    QString title_;
    // A word, not std::mutex's forty bytes: a long playlist has one per entry.
    mutable QMutex artworkMutex_;
    mutable QImage artwork_;
    // Covers whose header reads as an image, not yet decoded; the last that decodes wins.
    mutable QList<QByteArray> pendingCovers_;
    bool playing_ = false;
    bool probePending_ = false;
    QString playlistEntry_;
};
