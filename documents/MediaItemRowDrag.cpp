#include "documents/MediaItemRowDrag.h"

#include "engine/MediaAsset.h"
#include "engine/MediaItem.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace mediaItemRows {

std::unique_ptr<QMimeData> dragData(const platform::IndexSet& rows)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(rowType, platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(rows)}));
    return data;
}

bool hasRowData(const QMimeData* data)
{
    return data && data->hasFormat(rowType);
}

std::optional<qint64> draggedRow(const QMimeData* data)
{
    if (!hasRowData(data))
        return std::nullopt;
    const auto root = platform::KeyedUnarchiver::unarchive(data->data(rowType), {platform::KeyedArchiver::indexSetClassName},
                                                           {maximumRowDataSize, maximumRowDataObjects});
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList sets = root->toList();
    if (sets.isEmpty())
        return std::nullopt;
    for (const QVariant& set : sets)
        if (set.metaType() != QMetaType::fromType<platform::IndexSet>())
            return std::nullopt;
    const auto rows = sets.first().value<platform::IndexSet>();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

qsizetype destinationIndex(qsizetype source, qsizetype gap, qsizetype shortenedCount)
{
    const qsizetype index = source < gap ? gap - 1 : gap;
    return std::clamp<qsizetype>(index, 0, shortenedCount);
}

std::optional<QStringList> droppedFilePaths(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

std::vector<std::shared_ptr<MediaItem>> playableItems(const QStringList& paths)
{
    std::vector<std::shared_ptr<MediaItem>> items;
    for (const QString& path : paths) {
        if (QFileInfo(path).suffix().toLower() == QStringLiteral("m3u"))
            continue;
        MediaAsset asset(QUrl::fromLocalFile(path));
        if (!asset.isAudioPlayable())
            continue;
        items.push_back(platform::makeMainThreadShared<MediaItem>(std::move(asset)));
    }
    return items;
}

} // namespace mediaItemRows

PlaylistUndoCommand::PlaylistUndoCommand(std::function<void()> undoAction)
    : undoAction_(std::move(undoAction))
{
}

void PlaylistUndoCommand::undo()
{
    // Undone once and gone: the stack deletes an obsolete command as it undoes it.
    setObsolete(true);
    if (undoAction_)
        undoAction_();
}
