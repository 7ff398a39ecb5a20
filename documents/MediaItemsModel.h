#pragma once

#include "engine/MediaItem.h"

#include <QAbstractTableModel>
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

    using QAbstractTableModel::QAbstractTableModel;

    void setItems(const QList<std::shared_ptr<MediaItem>>& items);
    const QList<std::shared_ptr<MediaItem>>& items() const { return items_; }
    std::shared_ptr<MediaItem> itemAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void countChanged();

private slots:
    void itemChanged();

private:
    void watch(MediaItem* item);

    QList<std::shared_ptr<MediaItem>> items_;
};
