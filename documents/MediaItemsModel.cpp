/*
 * A table model over shared MediaItem pointers. setItems compares the old list with the new one by
 * pointer. A single insertion, removal or one-row move is reported precisely, and anything else
 * resets the model. indexRows maps each item to its first row, with later repeats in a second map.
 * itemChanged can then refresh every row that shows an item reported by the shared row-change
 * notifier. data serves the text columns, the raw item role, an accessibility summary, the file
 * path as tool tip, alignment and a bold font while playing.
 */
#include "documents/MediaItemsModel.h"

#include "documents/MediaTableView.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/ValueTransformer.h"

#include <QFont>

MediaItemsModel::MediaItemsModel(QObject* parent) : QAbstractTableModel(parent)
{
    connect(&MediaItemRowChanges::shared(), &MediaItemRowChanges::rowChanged, this, &MediaItemsModel::itemChanged);
}

void MediaItemsModel::setItems(const QList<std::shared_ptr<MediaItem>>& items)
{
    // The count is taken first so countChanged fires only on a real size change, whichever path is
    // taken.
    const int before = int(items_.size());
    if (!changeInPlace(items)) {
        beginResetModel();
        items_ = items;
        indexRows();
        endResetModel();
    }
    if (before != items_.size())
        emit countChanged();
}

bool MediaItemsModel::changeInPlace(const QList<std::shared_ptr<MediaItem>>& items)
{
    const qsizetype oldCount = items_.size();
    const qsizetype newCount = items.size();
    const qsizetype shorter = std::min(oldCount, newCount);
    qsizetype head = 0;
    while (head < shorter && items_[head] == items[head])
        ++head;
    qsizetype tail = 0;
    // The suffix scan is bounded by shorter − head so it never overlaps the prefix. Old [A,B,C]
    // and new [A,X,B,C] give head 1 and tail 2, so oldEnd = head and row 1 is inserted.
    while (tail < shorter - head && items_[oldCount - 1 - tail] == items[newCount - 1 - tail])
        ++tail;
    // Rows head to the end less tail differ: old [head, oldEnd), new [head, newEnd).
    const qsizetype oldEnd = oldCount - tail;
    const qsizetype newEnd = newCount - tail;
    if (oldEnd == head && newEnd == head)
        return true;
    if (oldEnd == head) {
        beginInsertRows({}, int(head), int(newEnd - 1));
        items_ = items;
        indexRows();
        endInsertRows();
        return true;
    }
    if (newEnd == head) {
        beginRemoveRows({}, int(head), int(oldEnd - 1));
        items_ = items;
        indexRows();
        endRemoveRows();
        return true;
    }
    // Differing spans of unequal length that are neither a pure insertion nor a pure removal are
    // reported as a reset.
    if (oldEnd - head != newEnd - head)
        return false;
    const auto sameRun = [&](qsizetype from, qsizetype to, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            if (items_[from + i] != items[to + i])
                return false;
        return true;
    };
    const qsizetype span = oldEnd - head;
    // Old [A,B,C,D] and new [A,C,D,B] give head 1, span 3: B moved from row 1 to the end. The
    // destination, oldEnd 4, is counted in old rows.
    if (items_[head] == items[newEnd - 1] && sameRun(head + 1, head, span - 1)) {
        // The first differing row went down to the last.
        beginMoveRows({}, int(head), int(head), {}, int(oldEnd));
    } else if (items_[oldEnd - 1] == items[head] && sameRun(head, head + 1, span - 1)) {
        // The reverse case: the last differing row moved up to head.
        beginMoveRows({}, int(oldEnd - 1), int(oldEnd - 1), {}, int(head));
    } else {
        return false;
    }
    items_ = items;
    indexRows();
    endMoveRows();
    return true;
}

void MediaItemsModel::indexRows()
{
    rows_.clear();
    repeatedRows_.clear();
    rows_.reserve(items_.size());
    for (int row = 0; row < items_.size(); ++row) {
        const MediaItem* item = items_[row].get();
        // The first row of each item goes in rows_, and any later rows of the same pointer go in
        // repeatedRows_.
        if (!rows_.contains(item))
            rows_.insert(item, row);
        else
            repeatedRows_.insert(item, row);
    }
}

std::shared_ptr<MediaItem> MediaItemsModel::itemAt(int row) const
{
    return row >= 0 && row < items_.size() ? items_[row] : nullptr;
}

void MediaItemsModel::itemChanged(MediaItem* item)
{
    const auto found = rows_.constFind(item);
    if (found == rows_.constEnd())
        return;
    // Every column of the row is refreshed. The loop below walks the item's further rows while the
    // key still matches.
    emit dataChanged(index(*found, 0), index(*found, ColumnCount - 1));
    for (auto row = repeatedRows_.constFind(item); row != repeatedRows_.constEnd() && row.key() == item; ++row)
        emit dataChanged(index(*row, 0), index(*row, ColumnCount - 1));
}

int MediaItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(items_.size());
}

int MediaItemsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MediaItemsModel::data(const QModelIndex& index, int role) const
{
    // A row out of range gives a null item, and so an invalid value for every role.
    const auto item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!item)
        return {};
    // Only the raw pointer is handed out; the shared_ptr in items_ keeps the item alive.
    if (role == MediaTableView::mediaItemRole)
        return QVariant::fromValue<QObject*>(item.get());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TitleColumn:
            return item->title();
        case ArtistColumn:
            return item->artist();
        case DurationColumn:
            // A missing transformer gives an empty cell; a missing duration is passed on as an
            // invalid value.
            if (const auto transformer = platform::ValueTransformer::valueTransformerForName(durationTransformerName))
                return transformer->transformedValue(item->duration() ? QVariant(*item->duration()) : QVariant());
            return {};
        }
        return {};
    case Qt::AccessibleDescriptionRole:
        // The row shows the artist, the length and whether it plays or cannot, all drawn
        // into the title's cell: a screen reader hears them with the title.
        if (index.column() == TitleColumn) {
            QStringList parts;
            for (int column : {int(ArtistColumn), int(DurationColumn)})
                if (const QString text = data(this->index(index.row(), column), Qt::DisplayRole).toString(); !text.isEmpty())
                    parts.append(text);
            if (item->playing())
                parts.append(platform::localized("Playing"));
            if (const QString reason = MediaTableView::probedUnplayableReason(*item); !reason.isEmpty())
                parts.append(reason);
            return parts.join(QStringLiteral(", "));
        }
        return {};
    case Qt::ToolTipRole:
        // A URL that is not a local file gives an empty tool tip.
        return item->asset().url().toLocalFile();
    case Qt::TextAlignmentRole:
        return index.column() == DurationColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::FontRole:
        if (item->playing()) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

QVariant MediaItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TitleColumn:
        return platform::localized("Title");
    case ArtistColumn:
        return platform::localized("Artist");
    case DurationColumn:
        return platform::localized("Duration");
    }
    return {};
}
