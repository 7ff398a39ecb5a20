#pragma once

#include "platform/audio/FFmpegInput.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

struct AVFormatContext;

namespace platform {

// The generic names a tag or picture is known by whatever the container calls it.
struct MetadataCommonKey {
    static inline const QString title = QStringLiteral("title");
    static inline const QString artist = QStringLiteral("artist");
    static inline const QString albumName = QStringLiteral("albumName");
    static inline const QString artwork = QStringLiteral("artwork");
};

// One tag or embedded picture of a media file.
struct MetadataItem {
    // The container's own key: a QString, or a four-character code as quint32.
    QVariant key;
    // One of MetadataCommonKey, or empty when the key has no generic meaning.
    QString commonKey;
    // A QString for tags, the raw bytes (QByteArray) for pictures.
    QVariant value;
    // The value's bytes; invalid when there are none.
    QVariant dataValue;
};

// One tag dictionary of a file: the container's, or one audio stream's.
struct MetadataFormat {
    QString identifier;
    QList<MetadataItem> items;
};

struct MediaMetadata {
    // The container's tags with its embedded pictures, then each audio stream's tags.
    QList<MetadataFormat> formats;
    // Length in seconds, when the container states it.
    std::optional<double> duration;
};

// Reads tags, pictures and duration with FFmpeg.
namespace TagReader {

inline constexpr quint32 coverArtCode = 0x636f7672; // 'covr'

// From a context that is already open and whose stream information has been read.
MediaMetadata read(const AVFormatContext* context);

// Opens the file itself; nothing when FFmpeg cannot open it or read its streams.
std::optional<MediaMetadata> readFile(const QString& path);

} // namespace TagReader

} // namespace platform
