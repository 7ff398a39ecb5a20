/*
 * Collects a file's tags, embedded pictures and duration from an open FFmpeg context. read builds
 * one MetadataFormat for the container, holding its dictionary entries followed by one artwork
 * item per attached picture, and then one for each audio stream that has tags. readFile opens the
 * file, reads stream information, passes the context to read and closes it again.
 */
#include "platform/audio/TagReader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace platform {

namespace {

// Only title, artist and album get a common key, in any letter case: "ALBUM" maps to albumName,
// and any other key maps to an empty string.
QString commonKeyFor(const char* key)
{
    // FFmpeg matches dictionary keys without regard to case; so do we.
    const QString name = QString::fromUtf8(key).toLower();
    if (name == u"title")
        return MetadataCommonKey::title;
    if (name == u"artist")
        return MetadataCommonKey::artist;
    if (name == u"album")
        return MetadataCommonKey::albumName;
    return {};
}

MetadataFormat formatFromDictionary(QString identifier, const AVDictionary* dictionary)
{
    MetadataFormat format{std::move(identifier), {}};
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry
    // continues from it, so entries come in dictionary order.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QByteArray bytes(entry->value);
        format.items.append(MetadataItem{QString::fromUtf8(entry->key), commonKeyFor(entry->key),
                                         QString::fromUtf8(bytes), bytes});
    }
    return format;
}

bool isMovFamily(const AVFormatContext* context)
{
    // The demuxer name is a comma-separated list such as "mov,mp4,m4a"; only the whole word mp4
    // marks the MP4 family.
    return context->iformat && QByteArray(context->iformat->name).split(',').contains("mp4");
}

} // namespace

MediaMetadata TagReader::read(const AVFormatContext* context)
{
    MediaMetadata metadata;
    if (!context)
        return metadata;

    MetadataFormat container =
        formatFromDictionary(QString::fromUtf8(context->iformat ? context->iformat->name : ""), context->metadata);
    // FFmpeg turns "covr" atoms, ID3 pictures and FLAC/Vorbis picture blocks alike into
    // attached-picture streams; the MP4 family keeps its atom's code as the key.
    const QVariant pictureKey = isMovFamily(context) ? QVariant::fromValue(coverArtCode)
                                                     : QVariant(QStringLiteral("attached_pic"));
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // Only streams flagged as attached pictures that have a non-empty packet yield artwork;
        // the bytes are copied into the item.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0)
            continue;
        const QByteArray data(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
        container.items.append(MetadataItem{pictureKey, MetadataCommonKey::artwork, data, data});
    }
    metadata.formats.append(std::move(container));

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !stream->metadata)
            continue;
        // The identifier uses the stream's index in the whole file, so an audio stream that
        // follows a picture stream is "stream 1".
        metadata.formats.append(formatFromDictionary(QStringLiteral("stream %1").arg(i), stream->metadata));
    }

    // Duration is counted in AV_TIME_BASE units (microseconds): 183500000 becomes 183.5 seconds,
    // and an unknown or negative duration leaves it empty.
    if (context->duration != AV_NOPTS_VALUE && context->duration >= 0)
        metadata.duration = double(context->duration) / AV_TIME_BASE;
    return metadata;
}

std::optional<MediaMetadata> TagReader::readFile(const QString& path)
{
    if (!isOpenableMediaFile(path))
        return std::nullopt;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, ffmpegFileInput(path).constData(), nullptr, nullptr) != 0)
        return std::nullopt;
    std::optional<MediaMetadata> metadata;
    // When stream information cannot be read the result stays empty, but the context is still
    // closed.
    if (avformat_find_stream_info(context, nullptr) >= 0)
        metadata = read(context);
    avformat_close_input(&context);
    return metadata;
}

} // namespace platform
