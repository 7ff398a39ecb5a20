#include "engine/MediaAsset.h"

#include "platform/foundation/Log.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// By the name alone, looked up once per extension: the type is only for the file's icon,
// and a long playlist's readers would otherwise queue for the MIME database one by one.
// One string per type for all the assets of that type.
QString typeOfFile(const QString& path)
{
    static QMutex mutex;
    static QHash<QString, QString> types;
    const QString extension = QFileInfo(path).suffix().toLower();
    QMutexLocker lock(&mutex);
    auto found = types.constFind(extension);
    if (found == types.cend())
        found = types.insert(extension, QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name());
    return *found;
}

} // namespace

std::optional<QString> MediaAsset::otherSpellingFound(const QString& path)
{
    // The name as written wins whenever it is there: a backslash or "%" is a Linux name's own.
    if (QFileInfo::exists(path))
        return std::nullopt;
    return otherSpellingOfMissing(path);
}

std::optional<QString> MediaAsset::otherSpellingOfMissing(const QString& path)
{
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    QStringList spellings{slashed};
    if (path.contains(u'%'))
        spellings << QUrl::fromPercentEncoding(path.toUtf8()) << QUrl::fromPercentEncoding(slashed.toUtf8());
    // Windows drops the blanks at the end of a name, so its playlists may keep them.
    for (qsizetype i = 0, count = spellings.size(); i < count; ++i) {
        QString trimmed = spellings[i];
        while (trimmed.endsWith(u' ') || trimmed.endsWith(u'\t'))
            trimmed.chop(1);
        if (trimmed.size() != spellings[i].size())
            spellings << trimmed;
    }
    for (const QString& spelling : spellings)
        if (spelling != path && QFileInfo::exists(spelling))
            return spelling;
    return std::nullopt;
}

MediaAsset::MediaAsset(const QUrl& url) : url_(url)
{
    // Only files: a URL of another scheme must not make FFmpeg go to the network.
    if (!url_.isLocalFile()) {
        failure_ = Failure::missingFile;
        return;
    }
    const QString path = url_.toLocalFile();
    const auto failedToOpen = [&] {
        if (!QFileInfo::exists(path))
            failure_ = Failure::missingFile;
    };
    if (!platform::isOpenableMediaFile(path)) {
        failedToOpen();
        return;
    }
    fileType_ = typeOfFile(path);

    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, platform::ffmpegFileInput(path).constData(), nullptr, nullptr) != 0) {
        failedToOpen();
        return;
    }

    if (avformat_find_stream_info(context, nullptr) >= 0) {
        probeReadStreams_ = true;
        const AVDictionaryEntry* tag = nullptr;
        while ((tag = av_dict_get(context->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            platform::log(QString::fromUtf8(tag->key) + tagLineSeparator + QString::fromUtf8(tag->value));

        const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream >= 0 && avcodec_find_decoder(context->streams[stream]->codecpar->codec_id))
            failure_ = Failure::none;

        probedMetadata_ = std::make_shared<const platform::MediaMetadata>(platform::TagReader::read(context));
    }
    avformat_close_input(&context);
}

MediaAsset MediaAsset::unprobed(const QUrl& url)
{
    MediaAsset asset;
    asset.url_ = url;
    return asset;
}
