#include "engine/MediaAsset.h"

#include "platform/foundation/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <map>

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

// The names in a folder by their case-folded form, first in sorted order winning; read
// once for all the entries of a playlist that name files in it: a Windows playlist names
// every file of an album in another case, and an album's folder may hold thousands.
class FolderNames {
public:
    std::optional<QString> find(const QString& folder, const QString& name)
    {
        const QFileInfo info(folder);
        const QDateTime modified = info.lastModified();
        // Held while a folder is read: the other readers want the same folder, read once.
        QMutexLocker lock(&mutex_);
        auto found = folders_.find(folder);
        if (found == folders_.end() || found->second.modified != modified) {
            Listing listing{modified, {}};
            // Sorted, so that of two names alike but for case the same one is always taken.
            const QStringList names = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& entry : names)
                listing.names.try_emplace(entry.toCaseFolded(), entry);
            if (folders_.size() >= maximumFolders)
                folders_.clear();
            found = folders_.insert_or_assign(folder, std::move(listing)).first;
        }
        const auto match = found->second.names.find(name.toCaseFolded());
        if (match == found->second.names.end())
            return std::nullopt;
        return match->second;
    }

private:
    struct Listing {
        QDateTime modified;
        std::map<QString, QString> names;
    };
    static constexpr std::size_t maximumFolders = 8;
    QMutex mutex_;
    std::map<QString, Listing> folders_;
};

// The path with each folder and name that is not there as written taken in another case,
// where one folder holds it so.
std::optional<QString> inAnotherCase(const QString& path)
{
    static FolderNames folders;
    const QStringList parts = path.split(u'/');
    QString resolved = parts.first(); // empty for an absolute path
    bool changed = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const QString next = resolved + u'/' + part;
        if (part.isEmpty() || part == u"." || part == u".." || QFileInfo::exists(next)) {
            resolved = next;
            continue;
        }
        const std::optional<QString> name = folders.find(resolved.isEmpty() ? QStringLiteral("/") : resolved, part);
        if (!name)
            return std::nullopt;
        resolved += u'/' + *name;
        changed = true;
    }
    return changed ? std::optional(resolved) : std::nullopt;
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
    // Windows finds a name in any case, and its playlists (folders separated by backslashes)
    // do not keep the case of the disk.
    if (path.contains(u'\\'))
        for (const QString& spelling : spellings)
            if (const auto found = inAnotherCase(spelling))
                return found;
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
