#include "documents/MediaItemsModel.h"

#include "documents/MediaTableView.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/ValueTransformer.h"

#include <QFont>

void MediaItemsModel::setItems(const QList<std::shared_ptr<MediaItem>>& items)
{
    const int before = int(items_.size());
    beginResetModel();
    for (const auto& item : items_)
        disconnect(item.get(), nullptr, this, nullptr);
    items_ = items;
    for (const auto& item : items_)
        watch(item.get());
    endResetModel();
    if (before != items_.size())
        emit countChanged();
}

std::shared_ptr<MediaItem> MediaItemsModel::itemAt(int row) const
{
    return row >= 0 && row < items_.size() ? items_[row] : nullptr;
}

void MediaItemsModel::watch(MediaItem* item)
{
    // One plain connection to one slot: a long playlist holds one per item. Unique, because
    // an item may stand in the list more than once and the slot finds all its rows.
    connect(item, SIGNAL(rowChanged()), this, SLOT(itemChanged()), Qt::UniqueConnection);
}

void MediaItemsModel::itemChanged()
{
    auto* item = qobject_cast<MediaItem*>(sender());
    if (!item)
        return;
    // An item may stand in the list more than once.
    for (int row = 0; row < items_.size(); ++row)
        if (items_[row].get() == item)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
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
    const auto item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!item)
        return {};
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
            if (const auto transformer = platform::ValueTransformer::valueTransformerForName(durationTransformerName))
                return transformer->transformedValue(item->duration() ? QVariant(*item->duration()) : QVariant());
            return {};
        }
        return {};
    case Qt::ToolTipRole:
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
