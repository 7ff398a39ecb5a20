#pragma once

#include <QPoint>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <optional>

class MediaItem;
class MediaItemCellView;
class MediaItemRowDelegate;
class QMenu;
class QMimeData;
class QTimer;

// The playlist table: one row per media item (the model gives each row's MediaItem under
// mediaItemRole). The row under the pointer is hovered: it shows its play and action
// buttons in place of its duration, also after the rows scroll under a resting pointer.
class MediaTableView : public QTableView {
    Q_OBJECT
public:
    // The row's MediaItem, as a QObject*.
    static constexpr int mediaItemRole = Qt::UserRole + 1;
    // Why a row cannot play, as its tool tip says.
    static inline const char* const missingFileText = "File not found";
    static inline const char* const noPlayableAudioText = "No playable audio in this file";
    // Where a drag scrolls the rows: this far inside the top or bottom edge.
    static constexpr int autoScrollMarginHeight = 24;
    static constexpr int autoScrollIntervalMs = 30;

    explicit MediaTableView(QWidget* parent = nullptr);
    ~MediaTableView() override;

    // The hovered row, or -1. At most one row is hovered.
    int hoveredRow() const { return hoveredRow_; }
    // Hovers the row at the point (viewport coordinates), clearing every other row.
    void updateHover(QPoint point);
    void clearHover();

    MediaItem* mediaItemAt(int row) const;
    // The cell of the row's first column, for the row's actions; owned by the table and
    // valid until the model changes.
    MediaItemCellView* cellView(int row);

    // Rows whose track cannot play are dimmed, with the reason as their tool tip. The
    // reason comes from the function given, else from the track's probe.
    using UnplayableReason = std::function<QString(const MediaItem& item)>;
    void setUnplayableReason(UnplayableReason reason) { unplayableReason_ = std::move(reason); }
    QString unplayableReason(int row) const;
    // What the probe found where it ran: the file is missing, or holds no audio that can
    // be played. Asks nothing of the disk, so that painting a row never waits for it.
    static QString probedUnplayableReason(const MediaItem& item);

    // The row's action menu: "Remove", "Show in File Manager", "Export…".
    QMenu* actionMenu() const { return actionMenu_; }

    void setModel(QAbstractItemModel* model) override;

    // Drops go to the handler with the gap they were dropped into (0 to the row count):
    // whatever hovers is retargeted to the gap nearest the pointer, above or below the row
    // under it (below the rows: after the last). The handler answers whether it took the
    // drop. Near the top and bottom edges a drag scrolls the rows. Dropped rows move;
    // dropped files are copied, never moved.
    using DropHandler = std::function<bool(const QMimeData* data, int gap)>;
    void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }
    // The gap a drag hovers over, or -1.
    int dropGap() const { return dropGap_; }
    int gapAt(QPoint point) const;

signals:
    void hoveredRowChanged(int row);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    // Home and End go to the first and the last track, as in every list: a table would move
    // along the row's columns, of which only one shows.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // The menu key and Shift+F10 open the current row's action menu, whose button shows
    // only under the pointer.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHoveredRow(int row);
    // While a drag hovers: the gap at the point, and the scrolling near the edges.
    void dragMovedTo(QPoint point);
    void endDragScroll();
    // Pixels a drag at the point scrolls by per step (up when negative); 0 outside the margins.
    int autoScrollStep(QPoint point) const;
    void scrolled();
    // Hovers the row under the pointer as it is now, when the table may have missed it.
    void followPointer();
    void showActionMenu(int row);
    // Which of the hovered row's buttons lies at the point, if any.
    enum class Button { None, Play, Action };
    Button buttonAt(QPoint point) const;

    MediaItemRowDelegate* delegate_;
    QMenu* actionMenu_;
    int hoveredRow_ = -1;
    int menuRow_ = -1;
    // Where the pointer rests in the viewport, while it is inside.
    std::optional<QPoint> pointer_;
    Button pressed_ = Button::None;
    // Where the left button went down on a row, until the move that drags it.
    std::optional<QPoint> dragOrigin_;
    // Where the row being dragged was taken, while the drag starts.
    std::optional<QPoint> dragPoint_;
    DropHandler dropHandler_;
    int dropGap_ = -1;
    UnplayableReason unplayableReason_;
    QTimer* autoScrollTimer_;
    std::optional<QPoint> dragPosition_;
    int autoScrollSteps_ = 0;
};
