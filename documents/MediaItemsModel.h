#pragma once

#include "engine/MediaItem.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <memory>

// The playlist table's rows: the window's live list of media items, with title, artist and
// the duration as the registered "DurationTransformer" writes it. Rows follow the items'
// changes; the playing item is shown in bold.
class MediaItemsModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Column { TitleColumn, ArtistColumn, DurationColumn, ColumnCount };
    static inline const QString durationTransformerName = QStringLiteral("DurationTransformer");

    explicit MediaItemsModel(QObject* parent = nullptr);

    // An edit that inserts, removes or moves one run of rows is signalled as such, so that
    // views keep their selection; any other change resets the model.
    void setItems(const QList<std::shared_ptr<MediaItem>>& items);
    const QList<std::shared_ptr<MediaItem>>& items() const { return items_; }
    std::shared_ptr<MediaItem> itemAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void countChanged();

private:
    void itemChanged(MediaItem* item);
    // Tells the views of the change from items_ to the new list; false when it is no single
    // insertion, removal or move.
    bool changeInPlace(const QList<std::shared_ptr<MediaItem>>& items);
    void indexRows();

    QList<std::shared_ptr<MediaItem>> items_;
    // Where each item stands, so that a change finds its row at once; an item that stands
    // more than once has its further rows in repeatedRows_.
    QHash<const MediaItem*, int> rows_;
    QMultiHash<const MediaItem*, int> repeatedRows_;
};
