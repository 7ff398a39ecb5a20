/*
 * Drag-and-drop support for the playlist. Dragged rows are encoded and decoded with type and size
 * limits. Helpers compute where a moved row lands and which dropped files may be added.
 * DroppedFilesReader collects results from MediaProbes and turns the playable ones into MediaItems
 * on the main thread. It hands them to take_ strictly in drop order, in batches limited by a time
 * budget. PlaylistUndoCommand runs its closure once when undone.
 */
#include "documents/MediaItemRowDrag.h"

#include "engine/MediaAsset.h"
#include "engine/MediaItem.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"

#include <QElapsedTimer>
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
    // Only the index set class may be decoded, and the size and object limits are checked before
    // decoding.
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
    // Only the first set is read, and from it only its lowest row.
    const auto rows = sets.first().value<platform::IndexSet>();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

qsizetype destinationIndex(qsizetype source, qsizetype gap, qsizetype shortenedCount)
{
    // Moving row 2 into gap 5: once row 2 is taken out, the gap is at 4. For source 5 and gap 2,
    // the result stays 2.
    const qsizetype index = source < gap ? gap - 1 : gap;
    // A gap past the end, such as 10 with 4 rows left, is clamped to 4.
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
    // URLs with no local files give an empty list, which differs from nullopt.
    return paths;
}

QStringList addableFiles(const QStringList& paths)
{
    QStringList files;
    for (const QString& path : paths)
        if (QFileInfo(path).suffix().toLower() != QStringLiteral("m3u"))
            files.append(path);
    return files;
}

namespace {

std::vector<QUrl> fileUrls(const QStringList& paths)
{
    std::vector<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString& path : paths)
        urls.push_back(QUrl::fromLocalFile(path));
    return urls;
}

} // namespace

DroppedFilesReader::DroppedFilesReader(const QStringList& files, Take take, QObject* parent)
    : QObject(parent), take_(std::move(take)), urls_(fileUrls(files))
{
    probes_ = std::make_unique<MediaProbes>(urls_);
    // A wake-up only queues a read on this object's thread; nothing is read inside the callback
    // itself.
    probes_->setWake([this] { QMetaObject::invokeMethod(this, [this] { read(); }, Qt::QueuedConnection); });
    // With no files no probe will wake the reader, so one queued read finishes and deletes it.
    if (urls_.empty())
        QMetaObject::invokeMethod(this, [this] { read(); }, Qt::QueuedConnection);
}

bool DroppedFilesReader::readWhileAnswering(std::chrono::milliseconds quiet)
{
    // Stops as soon as one wait of the quiet time brings no answer.
    while (probes_ && !probes_->allTaken()) {
        auto answers = probes_->take(quiet);
        if (answers.empty())
            break;
        for (auto& [index, asset] : answers)
            arrived_.emplace(index, std::move(asset));
    }
    const bool all = probes_ && probes_->allTaken();
    read(true);
    return all;
}

void DroppedFilesReader::read(bool all)
{
    // Queued reads that arrive after probes_ was reset land here and do nothing.
    if (!probes_)
        return; // handed over already; a late wake-up
    for (auto& [index, asset] : probes_->take(std::chrono::milliseconds(0)))
        arrived_.emplace(index, std::move(asset));
    // A share of the main thread at a time: each item reads its tags here.
    constexpr qint64 budgetMs = 12;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::shared_ptr<MediaItem>> items;
    // Items go out strictly by drop index: with 0, 1 and 3 arrived and next_ at 0, items 0 and 1
    // go out, and next_ waits at 2 for the wake-up that brings it.
    auto it = arrived_.find(next_);
    for (; it != arrived_.end() && (all || timer.elapsed() < budgetMs); it = arrived_.find(++next_)) {
        // A file with no asset or no playable audio is dropped, but next_ still moves past it.
        if (it->second && it->second->isAudioPlayable())
            items.push_back(platform::makeMainThreadShared<MediaItem>(std::move(*it->second)));
        arrived_.erase(it);
    }
    // An empty batch counts as wanting more, so take_ is never called with nothing.
    const bool more = items.empty() || take_(items);
    // Finished once take_ declines or every URL's slot has been consumed.
    if (!more || next_ == urls_.size()) {
        probes_.reset();
        deleteLater();
    } else if (it != arrived_.end()) {
        QMetaObject::invokeMethod(this, [this] { read(); }, Qt::QueuedConnection);
    }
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
