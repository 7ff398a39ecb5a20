#pragma once

#include "engine/MediaAsset.h"
#include "platform/ui/SharingService.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <optional>

// One track of a playlist: its file and what the playlist shows of it. Strings and the
// image are null when unset.
class MediaItem : public QObject, public platform::SharingServiceDelegate {
    Q_OBJECT
    Q_PROPERTY(std::optional<double> duration READ duration WRITE setDuration NOTIFY durationChanged)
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

    const MediaAsset& asset() const { return asset_; }

    std::optional<double> duration() const { return duration_; }
    QString artist() const { return artist_; }
    QString album() const { return album_; }
    QString title() const { return title_; }
    QImage artwork() const { return artwork_; }
    bool playing() const { return playing_; }

    void setDuration(std::optional<double> duration);
    void setArtist(const QString& artist);
    void setAlbum(const QString& album);
    void setTitle(const QString& title);
    void setArtwork(const QImage& artwork);
    void setPlaying(bool playing);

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
    void applyMetadata(const platform::MediaMetadata& metadata);

    MediaAsset asset_;
    std::optional<double> duration_;
    QString artist_;
    QString album_;
    QString title_;
    QImage artwork_;
    bool playing_ = false;
};
