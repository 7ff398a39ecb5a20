#include "documents/MediaTableView.h"

#include "documents/MediaItemCellView.h"
#include "documents/MediaItemRowDelegate.h"
#include "documents/MediaItemRowDrag.h"
#include "engine/MediaItem.h"
#include "platform/foundation/Localization.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <utility>
#include <QHeaderView>
#include <QMenu>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWindow>

namespace {
const char* const cellsProperty = "mediaTableView.cells";
}

MediaTableView::MediaTableView(QWidget* parent)
    : QTableView(parent)
    , delegate_(new MediaItemRowDelegate(this))
    , actionMenu_(new QMenu(this))
    , autoScrollTimer_(new QTimer(this))
{
    setItemDelegate(delegate_);
    setMouseTracking(true);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(MediaItemRowDelegate::rowHeight);
    setAttribute(Qt::WA_Hover, false);

    actionMenu_->setObjectName(QStringLiteral("rowActionMenu"));
    auto addCommand = [this](const char* title, void (MediaItemCellView::*command)(QObject*)) {
        QAction* action = actionMenu_->addAction(platform::localized(title));
        connect(action, &QAction::triggered, this, [this, command, action] {
            if (MediaItemCellView* cell = cellView(menuRow_))
                (cell->*command)(action);
        });
    };
    addCommand("Remove", &MediaItemCellView::remove);
    addCommand("Show in File Manager", &MediaItemCellView::reveal);
    actionMenu_->addSeparator();
    addCommand("Export…", &MediaItemCellView::exportItem);

    connect(actionMenu_, &QMenu::aboutToHide, this, &MediaTableView::followPointer);
    // A sheet or another window that comes to the front takes the pointer's events
    // without telling the table it left: the hover goes where the pointer is now.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (isVisible())
            followPointer();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });

    // The pointer may rest near an edge: the rows go on scrolling under it without events.
    autoScrollTimer_->setInterval(autoScrollIntervalMs);
    connect(autoScrollTimer_, &QTimer::timeout, this, [this] {
        QScrollBar* bar = verticalScrollBar();
        const int step = dragPosition_ ? autoScrollStep(*dragPosition_) : 0;
        const int before = bar->value();
        // Faster the longer it is held, as far as a page a step.
        const int speedUp = 1 + autoScrollSteps_++ / 15;
        bar->setValue(before + std::clamp(step * speedUp, -bar->pageStep(), bar->pageStep()));
        if (step == 0 || bar->value() == before) {
            autoScrollTimer_->stop();
            return;
        }
        dragMovedTo(*dragPosition_);
    });
}

MediaTableView::~MediaTableView() = default;

MediaItem* MediaTableView::mediaItemAt(int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return nullptr;
    return qobject_cast<MediaItem*>(model()->index(row, 0).data(mediaItemRole).value<QObject*>());
}

QString MediaTableView::probedUnplayableReason(const MediaItem& item)
{
    if (item.probePending())
        return {};
    switch (item.asset().failure()) {
    case MediaAsset::Failure::none:
        return {};
    case MediaAsset::Failure::missingFile:
        return platform::localized(missingFileText);
    case MediaAsset::Failure::noPlayableAudio:
        return platform::localized(noPlayableAudioText);
    }
    return {};
}

QString MediaTableView::unplayableReason(int row) const
{
    const MediaItem* item = mediaItemAt(row);
    if (!item)
        return {};
    return unplayableReason_ ? unplayableReason_(*item) : probedUnplayableReason(*item);
}

MediaItemCellView* MediaTableView::cellView(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return nullptr;
    // Cells are made on demand and kept per model index; a cell follows its row through
    // moves, and goes with it.
    const QList<MediaItemCellView*> cells = findChildren<MediaItemCellView*>(QString(), Qt::FindDirectChildrenOnly);
    const QModelIndex index = model()->index(row, 0);
    for (MediaItemCellView* cell : cells)
        if (cell->property(cellsProperty).value<QPersistentModelIndex>() == index)
            return cell;
    auto* cell = new MediaItemCellView(this, QPersistentModelIndex(index));
    cell->setProperty(cellsProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    connect(model(), &QAbstractItemModel::modelReset, cell, &QObject::deleteLater);
    connect(model(), &QAbstractItemModel::rowsRemoved, cell, [cell] {
        if (!cell->property(cellsProperty).value<QPersistentModelIndex>().isValid())
            cell->deleteLater();
    });
    return cell;
}

void MediaTableView::setHoveredRow(int row)
{
    if (row == hoveredRow_)
        return;
    const int previous = hoveredRow_;
    hoveredRow_ = row;
    if (model()) {
        for (int r : {previous, row})
            if (r >= 0 && r < model()->rowCount())
                viewport()->update(visualRect(model()->index(r, 0)).adjusted(-width(), 0, width(), 0));
    }
    emit hoveredRowChanged(row);
}

void MediaTableView::updateHover(QPoint point)
{
    const QModelIndex index = indexAt(point);
    setHoveredRow(index.isValid() ? index.row() : -1);
}

void MediaTableView::clearHover()
{
    setHoveredRow(-1);
}

void MediaTableView::followPointer()
{
    const QPoint point = viewport()->mapFromGlobal(QCursor::pos());
    if (viewport()->rect().contains(point))
        pointer_ = point;
    else
        pointer_.reset();
    scrolled();
}

void MediaTableView::scrolled()
{
    if (pointer_)
        updateHover(*pointer_);
    else
        clearHover();
}

MediaTableView::Button MediaTableView::buttonAt(QPoint point) const
{
    if (hoveredRow_ < 0 || !model() || hoveredRow_ >= model()->rowCount())
        return Button::None;
    const QRect row = visualRect(model()->index(hoveredRow_, 0));
    if (!row.contains(point))
        return Button::None;
    if (MediaItemRowDelegate::playButtonRect(row).contains(point))
        return Button::Play;
    if (MediaItemRowDelegate::actionButtonRect(row).contains(point))
        return Button::Action;
    return Button::None;
}

void MediaTableView::mouseMoveEvent(QMouseEvent* event)
{
    pointer_ = event->position().toPoint();
    if (dragOrigin_ && (event->buttons() & Qt::LeftButton)) {
        // A row pressed and moved is dragged, whatever the model says of its rows: every
        // row drag is allowed, and the button held never sweeps a selection.
        updateHover(*pointer_);
        if ((*pointer_ - *dragOrigin_).manhattanLength() >= QApplication::startDragDistance()) {
            dragPoint_ = std::exchange(dragOrigin_, std::nullopt);
            startDrag(Qt::MoveAction);
            dragPoint_.reset();
        }
        event->accept();
        return;
    }
    dragOrigin_.reset();
    QTableView::mouseMoveEvent(event);
    updateHover(*pointer_);
}

void MediaTableView::mousePressEvent(QMouseEvent* event)
{
    pointer_ = event->position().toPoint();
    updateHover(*pointer_);
    pressed_ = event->button() == Qt::LeftButton ? buttonAt(*pointer_) : Button::None;
    if (pressed_ == Button::Action) {
        // A pop-up button: its menu opens as the button goes down.
        showActionMenu(hoveredRow_);
        pressed_ = Button::None;
        event->accept();
        return;
    }
    if (pressed_ == Button::Play) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(*pointer_).isValid() && dragDropMode() != NoDragDrop)
        dragOrigin_ = *pointer_;
    else
        dragOrigin_.reset();
}

void MediaTableView::mouseReleaseEvent(QMouseEvent* event)
{
    dragOrigin_.reset();
    if (pressed_ == Button::Play) {
        pressed_ = Button::None;
        if (event->button() == Qt::LeftButton && buttonAt(event->position().toPoint()) == Button::Play)
            if (MediaItemCellView* cell = cellView(hoveredRow_))
                cell->play(this);
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void MediaTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a row button is two clicks of the button, not an open.
    if (buttonAt(event->position().toPoint()) != Button::None) {
        mousePressEvent(event);
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void MediaTableView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    for (MediaItemCellView* cell : findChildren<MediaItemCellView*>(QString(), Qt::FindDirectChildrenOnly))
        cell->deleteLater();
    QTableView::setModel(model);
    if (!model)
        return;
    // Rows that move under a resting pointer change the hovered row as scrolling does.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, [this] { scrolled(); }, Qt::QueuedConnection);
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { scrolled(); }, Qt::QueuedConnection);
    connect(model, &QAbstractItemModel::modelReset, this, [this] { scrolled(); }, Qt::QueuedConnection);
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { scrolled(); }, Qt::QueuedConnection);
    // One cell per row: the first column shows the whole track.
    auto hideOtherColumns = [this] {
        for (int column = 1; column < this->model()->columnCount(); ++column)
            setColumnHidden(column, true);
    };
    connect(model, &QAbstractItemModel::columnsInserted, this, hideOtherColumns);
    connect(model, &QAbstractItemModel::modelReset, this, hideOtherColumns);
    hideOtherColumns();
}

bool MediaTableView::viewportEvent(QEvent* event)
{
    // The pointer leaves for the row's own action menu: its row stays hovered, with the
    // button the menu hangs from, until the menu closes.
    if (event->type() == QEvent::Leave && !actionMenu_->isVisible()) {
        pointer_.reset();
        clearHover();
    }
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (const QString reason = index.isValid() ? unplayableReason(index.row()) : QString(); !reason.isEmpty()) {
            QToolTip::showText(help->globalPos(), reason, viewport(), visualRect(index));
            return true;
        }
    }
    return QTableView::viewportEvent(event);
}

void MediaTableView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Keyboard || !currentIndex().isValid()) {
        QTableView::contextMenuEvent(event);
        return;
    }
    event->accept();
    showActionMenu(currentIndex().row());
}

void MediaTableView::showActionMenu(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    menuRow_ = row;
    // Read by the title of the row it acts on: a popup menu has no name of its own.
    actionMenu_->setWindowTitle(model()->index(row, 0).data().toString());
    const QRect button = MediaItemRowDelegate::actionButtonRect(visualRect(model()->index(row, 0)));
    actionMenu_->popup(viewport()->mapToGlobal(button.bottomLeft()));
}

int MediaTableView::gapAt(QPoint point) const
{
    if (!model())
        return -1;
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return model()->rowCount();
    // The nearer gap: below the row from its middle on, so a full pane still has a gap
    // after its last row.
    return point.y() >= visualRect(index).center().y() + 1 ? index.row() + 1 : index.row();
}

int MediaTableView::autoScrollStep(QPoint point) const
{
    const int height = viewport()->height();
    const int margin = std::min(autoScrollMarginHeight, height / 4);
    if (margin <= 0 || point.x() < 0 || point.x() >= viewport()->width())
        return 0;
    // Faster the nearer the edge: 2 to 12 pixels a step.
    const auto speed = [margin](int depth) { return 2 + depth * 10 / margin; };
    if (point.y() >= 0 && point.y() < margin)
        return -speed(margin - point.y());
    if (point.y() < height && point.y() >= height - margin)
        return speed(point.y() - (height - margin) + 1);
    return 0;
}

void MediaTableView::dragMovedTo(QPoint point)
{
    dragPosition_ = point;
    const int gap = gapAt(point);
    if (gap != dropGap_) {
        dropGap_ = gap;
        viewport()->update();
    }
    if (autoScrollStep(point) == 0) {
        autoScrollTimer_->stop();
    } else if (!autoScrollTimer_->isActive()) {
        autoScrollSteps_ = 0;
        autoScrollTimer_->start();
    }
}

void MediaTableView::endDragScroll()
{
    autoScrollTimer_->stop();
    dragPosition_.reset();
}

void MediaTableView::startDrag(Qt::DropActions)
{
    platform::IndexSet rows;
    for (const QModelIndex& index : selectionModel() ? selectionModel()->selectedRows() : QModelIndexList())
        rows.add(index.row());
    if (rows.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mediaItemRows::dragData(rows).release());
    // The pointer carries a picture of the first dragged row's selection, held where the
    // row was taken.
    QRect row = visualRect(model()->index(int(rows.first()), 0));
    row.setLeft(0);
    row.setRight(viewport()->width() - 1);
    if (row.intersects(viewport()->rect())) {
        const QPixmap taken = viewport()->grab(row);
        QPixmap picture(taken.size());
        picture.setDevicePixelRatio(taken.devicePixelRatio());
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(MediaItemRowDelegate::selectionRect(QRect(QPoint(), row.size()))),
                             MediaItemRowDelegate::selectionRadius, MediaItemRowDelegate::selectionRadius);
        painter.setClipPath(shape);
        painter.drawPixmap(0, 0, taken);
        painter.end();
        drag->setPixmap(picture);
        drag->setHotSpot(dragPoint_.value_or(pointer_.value_or(row.center())) - row.topLeft());
    }
    drag->exec(Qt::MoveAction);
}

void MediaTableView::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void MediaTableView::dragMoveEvent(QDragMoveEvent* event)
{
    // Whether a drop is taken is decided only when it happens.
    dragMovedTo(event->position().toPoint());
    event->setDropAction(mediaItemRows::hasRowData(event->mimeData()) ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void MediaTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    endDragScroll();
    dropGap_ = -1;
    viewport()->update();
    event->accept();
}

void MediaTableView::dropEvent(QDropEvent* event)
{
    endDragScroll();
    const int gap = gapAt(event->position().toPoint());
    dropGap_ = -1;
    viewport()->update();
    // Decided before the handler changes the rows (and the data may go with them).
    const Qt::DropAction action = mediaItemRows::hasRowData(event->mimeData()) ? Qt::MoveAction : Qt::CopyAction;
    const bool taken = dropHandler_ && dropHandler_(event->mimeData(), gap);
    if (taken) {
        // A file manager deletes the original of a file moved.
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

void MediaTableView::initViewItemOption(QStyleOptionViewItem* option) const
{
    QTableView::initViewItemOption(option);
    // The delegate draws the whole row, its inset selection included; the style's own
    // full-width selection fill under each cell is left out.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        option->palette.setColor(group, QPalette::Highlight, Qt::transparent);
}

QModelIndex MediaTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

void MediaTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (dropGap_ < 0 || !model())
        return;
    // The gap the drop would go into, as a line in the accent colour.
    int y = 0;
    if (dropGap_ < model()->rowCount())
        y = visualRect(model()->index(dropGap_, 0)).top();
    else if (model()->rowCount() > 0)
        y = visualRect(model()->index(model()->rowCount() - 1, 0)).bottom() + 1;
    // In sight when the rows fill the pane.
    y = std::clamp(y, 1, std::max(1, viewport()->height() - 1));
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(QPoint(MediaItemRowDelegate::selectionInsetX, y), QPoint(viewport()->width() - MediaItemRowDelegate::selectionInsetX, y));
}
