#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>

class MediaItem;
class MediaTableView;
class PlayerControlling;
namespace platform {
class ViewController;
}

// The cell of one playlist row: its track and its commands. Play, remove and export go
// through the window's player controller; reveal needs only the track's file.
class MediaItemCellView : public QObject {
    Q_OBJECT
public:
    MediaItemCellView(MediaTableView* table, const QPersistentModelIndex& index);

    // The row's MediaItem; none when the row is gone or holds none.
    MediaItem* objectValue() const;
    MediaTableView* tableView() const { return table_; }
    // The row's action button, in the table's viewport coordinates (empty when the row is gone).
    QRect actionButtonFrame() const;
    QRect playButtonFrame() const;

    Q_INVOKABLE void play(QObject* sender = nullptr);
    Q_INVOKABLE void remove(QObject* sender = nullptr);
    Q_INVOKABLE void reveal(QObject* sender = nullptr);
    // The export command (export: of the scene) opens the export popover at this row.
    Q_INVOKABLE void exportItem(QObject* sender = nullptr);

private:
    // The content controller of the table's window, when it is a player controller.
    platform::ViewController* windowController() const;

    QPointer<MediaTableView> table_;
    QPersistentModelIndex index_;
};
