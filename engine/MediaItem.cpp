#include "engine/MediaItem.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/FileIcon.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

namespace {

bool isIntegral(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A key as text: strings as they are, numbers as the four-character code they hold,
// anything else as its description.
std::optional<QString> keyText(const QVariant& key)
{
    if (!key.isValid())
        return std::nullopt;
    if (key.typeId() == QMetaType::QString)
        return key.toString();
    if (isIntegral(key)) {
        const auto code = quint32(key.toULongLong());
        QString text;
        for (int shift = 24; shift >= 0; shift -= 8)
            text += QChar(char16_t((code >> shift) & 0xff));
        return text;
    }
    return key.toString();
}

// A string value (an empty one stays set), anything else as no value. A copy of its own:
// the probe's strings were made on a reader thread, and one kept from there would pin that
// thread's freed memory for as long as the item lives.
QString stringValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("") : QString(text.constData(), text.size());
}

// The last path component without its extension; a leading dot is no extension, and a
// trailing slash does not make the last component empty.
QString nameWithoutExtension(const QUrl& url)
{
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Reads only as far as the header, so that a cover costs nothing until it is shown.
bool looksLikeImage(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return reader.canRead() && (!reader.supportsOption(QImageIOHandler::Size) || reader.size().isValid());
}

// Decoded once: every missing or unreadable file shows the same picture, shared by all.
const QImage& placeholderArtwork()
{
    static const QImage image = platform::Bundle::main().image(QString::fromLatin1(MediaItem::placeholderImageName));
    return image;
}

} // namespace

MediaItemRowChanges& MediaItemRowChanges::shared()
{
    static MediaItemRowChanges* const changes = [] {
        auto* made = new MediaItemRowChanges;
        if (QCoreApplication* application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *changes;
}

void MediaItem::rowDidChange()
{
    MediaItemRowChanges& changes = MediaItemRowChanges::shared();
    if (QThread::currentThread() == changes.thread())
        emit changes.rowChanged(this);
}

MediaItem::MediaItem(MediaAsset asset, QObject* parent) : QObject(parent), asset_(std::move(asset))
{
    loadMetadata();
    asset_.releaseProbedMetadata();
}

MediaItem::MediaItem(const QUrl& url, Unprobed, QObject* parent)
    : QObject(parent), asset_(MediaAsset::unprobed(url)), artist_(platform::localized(unknownArtist)),
      title_(nameWithoutExtension(url)), artwork_(placeholderArtwork()), probePending_(true)
{
}

bool MediaItem::namesAreStandIns() const
{
    return title_ == nameWithoutExtension(asset_.url()) && artist_ == platform::localized(unknownArtist);
}

void MediaItem::giveUpProbe()
{
    probePending_ = false;
    rowDidChange();
}

void MediaItem::readProbe(MediaAsset asset)
{
    asset_ = std::move(asset);
    // What the file says replaces the stand-ins, as if the item were made now.
    title_ = QString();
    artist_ = QString();
    album_ = QString();
    duration_.reset();
    {
        std::lock_guard lock(artworkMutex_);
        artwork_ = QImage();
        pendingCovers_.clear();
    }
    loadMetadata();
    asset_.releaseProbedMetadata();
    probePending_ = false;
    rowDidChange();
}

void MediaItem::loadMetadata()
{
    const QString path = asset_.url().isLocalFile() ? asset_.url().toLocalFile() : QString();
    // What the asset's probe read is used as it is; the file is opened again only when the
    // probe could read it but its findings have been let go since.
    std::optional<platform::MediaMetadata> readHere;
    const platform::MediaMetadata* metadata = asset_.probedMetadata().get();
    if (!metadata && asset_.probeReadStreams() && (readHere = platform::TagReader::readFile(path)))
        metadata = &*readHere;
    if (metadata)
        applyMetadata(*metadata);

    if (title_.isNull())
        setTitle(nameWithoutExtension(asset_.url()));
    if (artist_.isNull())
        setArtist(platform::localized(unknownArtist));
    if (!duration_)
        setDuration(metadata && metadata->duration ? *metadata->duration : 0.0);
    if (artwork_.isNull() && pendingCovers_.isEmpty())
        setArtwork(fallbackArtwork());
}

void MediaItem::applyMetadata(const platform::MediaMetadata& metadata)
{
    using platform::MetadataCommonKey;
    for (const platform::MetadataFormat& format : metadata.formats) {
        for (const platform::MetadataItem& item : format.items) {
            const std::optional<QString> key = keyText(item.key);
            if (item.commonKey == MetadataCommonKey::title)
                setTitle(stringValue(item.value));
            else if (item.commonKey == MetadataCommonKey::artist)
                setArtist(stringValue(item.value));
            else if (item.commonKey == MetadataCommonKey::albumName)
                setAlbum(stringValue(item.value));

            if (item.commonKey == MetadataCommonKey::artwork || key == u"covr") {
                QByteArray data;
                if (item.value.typeId() == QMetaType::QByteArray)
                    data = item.value.toByteArray();
                else if (item.dataValue.typeId() == QMetaType::QByteArray)
                    data = item.dataValue.toByteArray();
                else
                    continue;
                if (looksLikeImage(data)) {
                    {
                        std::lock_guard lock(artworkMutex_);
                        // Copied for the reason strings are.
                        pendingCovers_.append(QByteArray(data.constData(), data.size()));
                    }
                    emit artworkChanged();
                }
            }
        }
    }
}

QImage MediaItem::fallbackArtwork() const
{
    // The type the probe found: a row's look never waits for the disk.
    if (QImage icon = platform::fileTypeThumbnail(asset_.fileType(), QSize(thumbnailSize, thumbnailSize)); !icon.isNull())
        return icon;
    return placeholderArtwork();
}

QImage MediaItem::artwork() const
{
    std::lock_guard lock(artworkMutex_);
    if (!pendingCovers_.isEmpty()) {
        // A header that promised more than the data holds changes nothing, as at reading.
        QImage cover;
        while (cover.isNull() && !pendingCovers_.isEmpty())
            cover = QImage::fromData(pendingCovers_.takeLast());
        pendingCovers_.clear();
        artwork_ = cover.isNull() ? fallbackArtwork() : cover;
    }
    return artwork_;
}

void MediaItem::shareWithMenuItem(QObject* sender)
{
    const auto* menuItem = qobject_cast<QAction*>(sender);
    if (!menuItem)
        return;
    auto* service = qobject_cast<platform::SharingService*>(menuItem->data().value<QObject*>());
    if (!service)
        return;
    platform::log(aboutToShareLine);
    service->setDelegate(this);
    service->perform({asset_.url()});
}

void MediaItem::sharingServiceDidFailToShareItems(platform::SharingService*, const QList<QUrl>&,
                                                  const platform::Error& error)
{
    platform::log(sharingFailedPrefix + error.localizedDescription());
}

void MediaItem::setDuration(std::optional<double> duration)
{
    duration_ = duration;
    emit durationChanged();
    rowDidChange();
}

void MediaItem::setArtist(const QString& artist)
{
    artist_ = artist;
    emit artistChanged();
    rowDidChange();
}

void MediaItem::setAlbum(const QString& album)
{
    album_ = album;
    emit albumChanged();
}

void MediaItem::setTitle(const QString& title)
{
    title_ = title;
    emit titleChanged();
    rowDidChange();
}

void MediaItem::setArtwork(const QImage& artwork)
{
    {
        std::lock_guard lock(artworkMutex_);
        pendingCovers_.clear();
        artwork_ = artwork;
    }
    emit artworkChanged();
}

void MediaItem::setPlaying(bool playing)
{
    const bool changed = playing_ != playing;
    playing_ = playing;
    emit playingChanged();
    // Every start and stop clears the flag on every item of the list: only a real change
    // costs its row a redraw.
    if (changed)
        rowDidChange();
}
