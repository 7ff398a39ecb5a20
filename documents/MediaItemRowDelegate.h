#pragma once

#include <QRect>
#include <QStyledItemDelegate>

class MediaTableView;

// Paints a playlist row: the selection as a rounded rectangle in the accent colour, the
// artwork, title and artist, and at the trailing end the duration, or the play and action
// buttons while the row is hovered.
class MediaItemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    // The selection's inset from the row's edges, and its corner radius.
    static constexpr int selectionInsetX = 6;
    static constexpr int selectionInsetY = 4;
    static constexpr double selectionRadius = 3;
    // The opacity of a row whose track cannot play.
    static constexpr double dimmedOpacity = 0.4;

    explicit MediaItemRowDelegate(MediaTableView* table);

    static QRect selectionRect(const QRect& row) { return row.adjusted(selectionInsetX, selectionInsetY, -selectionInsetX, -selectionInsetY); }
    static QRect playButtonRect(const QRect& row);
    static QRect actionButtonRect(const QRect& row);
    static QRect durationRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MediaTableView* table_;
};
