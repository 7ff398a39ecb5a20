/*
 * Widget tests for MediaTableView, run in a shown window with a 20-row ItemModel whose rows
 * alternate between two fixture files. The fixture puts the table in a controller's view, and a
 * test hook records file-manager reveals instead of performing them. Tests drive the table with
 * synthetic mouse, key, drag and help events, then read its hover, selection, menus and scroll
 * position. Painting is checked either by grabbing viewport pixels or by running the row delegate
 * into RecordingDevice, whose engine records the paths, ellipses and text drawn.
 */
#include "documents/CustomPopoverSegue.h"
#include "documents/EditingScenes.h"
#include "documents/ExportPopupViewController.h"
#include "documents/MediaItemCellView.h"
#include "documents/MediaItemRowDrag.h"
#include "documents/MediaItemRowDelegate.h"
#include "documents/MediaTableView.h"
#include "documents/PlayerControlling.h"
#include "engine/AppDefinitions.h"
#include "engine/MediaItem.h"
#include "platform/services/FileManager.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTableModel>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testing_support::fixture;
using testing_support::runUntil;

namespace {

// A flat two-column model: each row's item is exposed as a QObject* under mediaItemRole and its
// title as display text, and every other role is empty.
class ItemModel : public QAbstractTableModel {
public:
    // Replacing an element directly, as some tests do, sends no model signal.
    std::vector<std::unique_ptr<MediaItem>> items;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == MediaTableView::mediaItemRole)
            return QVariant::fromValue<QObject*>(items[index.row()].get());
        if (role == Qt::DisplayRole)
            return items[index.row()]->title();
        return {};
    }
    // Wrapping the erase in beginRemoveRows and endRemoveRows tells the view that row 0 went away;
    // the list must not be empty.
    void removeFirst()
    {
        beginRemoveRows({}, 0, 0);
        items.erase(items.begin());
        endRemoveRows();
    }
};

// Records what a row paints: filled paths with their brush colour, ellipses and texts.
class RecordingEngine : public QPaintEngine {
public:
    // One filled shape, in device coordinates, with the colour of the brush in use when it was
    // drawn.
    struct FilledPath {
        QPainterPath path;
        QColor color;
    };
    QList<FilledPath> paths;
    QList<QRectF> ellipses;
    QStringList texts;

    // Claiming every feature lets QPainter hand paths, ellipses and text straight to this engine
    // instead of emulating them.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // The brush and transform are tracked as QPainter reports them, so each recorded shape gets
    // its fill colour and its device position.
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyBrush)
            brush_ = state.brush();
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
    }
    void drawPath(const QPainterPath& path) override { paths.append({transform_.map(path), brush_.color()}); }
    void drawEllipse(const QRectF& rect) override { ellipses.append(transform_.mapRect(rect)); }
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
    // Pixmaps, images and polygons are accepted but not recorded.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

private:
    QBrush brush_;
    QTransform transform_;
};

// A paint device with no pixels; its engine is mutable because paintEngine() is const.
class RecordingDevice : public QPaintDevice {
public:
    mutable RecordingEngine engine;
    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    // The sizes in millimetres match the pixels at 96 dpi: 800 / 96 × 25.4 ≈ 211 and 2000 / 96 ×
    // 25.4 ≈ 529.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return 800;
        case PdmHeight: return 2000;
        case PdmWidthMM: return 211;
        case PdmHeightMM: return 529;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }
};

// A controller that records the items it is asked to play or delete, with a null player.
class RecordingController : public platform::ViewController, public PlayerControlling {
public:
    QList<QObject*> played;
    QList<QObject*> deleted;
    std::shared_ptr<AudioPlayer> player;
    const std::shared_ptr<AudioPlayer>& audioPlayer() const override { return player; }
    void playWithMediaItem(QObject* item) override { played.append(item); }
    void deleteItem(QObject* sender) override { deleted.append(sender); }
    std::optional<QRect> anchor;
    // For a CustomPopoverSegue, the anchor is computed from the sender relative to this
    // controller's view and stored in anchor, even when empty; only a present rectangle is set on
    // the popover.
    void prepareForSegue(platform::Segue& segue, QObject* sender) override
    {
        if (auto* popover = qobject_cast<CustomPopoverSegue*>(&segue))
            if ((anchor = CustomPopoverSegue::anchorRectForSender(sender, view())))
                popover->setAnchorRect(*anchor);
    }
};

// A table that records the rows it was asked to drag instead of running the drag.
class DragRecordingTable : public MediaTableView {
public:
    QList<int> draggedRows;
    int drags = 0;

protected:
    // Instead of running a drag, each request is counted and the rows selected at that moment are
    // recorded.
    void startDrag(Qt::DropActions) override
    {
        ++drags;
        for (const QModelIndex& index : selectionModel()->selectedRows())
            draggedRows.append(index.row());
    }
};

class MediaTableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reveal hook collects paths instead of opening a file manager.
        registerEditingScenes();
        platform::setRevealInFileManagerHandlerForTesting([this](const QString& path) { revealed.append(path); });
        for (const char* name : {"media-untagged.wav", "media-tagged.m4a"})
            paths.append(fixture(QString::fromLatin1(name)));
        // Twenty rows alternate between the two fixtures, so every odd row, such as row 3, uses
        // paths[1].
        for (int i = 0; i < 20; ++i)
            model.items.push_back(std::make_unique<MediaItem>(MediaAsset(QUrl::fromLocalFile(paths[i % 2]))));
        show(new RecordingController);
    }
    // The window is closed before the reveal hook is cleared.
    void TearDown() override
    {
        close();
        platform::setRevealInFileManagerHandlerForTesting({});
    }

    // Hidden before it goes, so focus leaves a whole window.
    void close()
    {
        if (window)
            window->hide();
        delete window;
        window = nullptr;
    }

    // A second call replaces the whole window, so a test can supply its own controller or table;
    // the table fills the controller's view in a zero-margin layout.
    void show(platform::ViewController* content, MediaTableView* customTable = nullptr)
    {
        close();
        window = new platform::Window;
        controller = content;
        table = customTable ? customTable : new MediaTableView;
        table->setParent(controller->view());
        auto* layout = new QVBoxLayout(controller->view());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        table->setModel(&model);
        window->setContentViewController(controller);
        window->resize(360, 300);
        window->show();
        // Waiting until the window is exposed gives the table real geometry before any row
        // position is computed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Viewport coordinates of the centre of the row's first cell.
    QPoint centreOf(int row) const { return table->visualRect(model.index(row, 0)).center(); }

    // Sends a mouse move to the viewport with the given buttons held; a move carries no triggering
    // button of its own.
    void moveTo(QPoint point, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent move(QEvent::MouseMove, point, table->viewport()->mapToGlobal(point), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(table->viewport(), &move);
    }

    // The delegate paints one row into a new recording device, which replaces the last one, so the
    // returned engine is valid only until the next call.
    RecordingEngine& paintRow(int row, bool selected = false)
    {
        device = std::make_unique<RecordingDevice>();
        QPainter painter(device.get());
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.rect = table->visualRect(model.index(row, 0));
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        table->itemDelegate()->paint(&painter, option, model.index(row, 0));
        painter.end();
        return device->engine;
    }

    // Counts the ellipses whose centre lies inside rect, which is how the row buttons are
    // recognised.
    static int ellipsesIn(const RecordingEngine& engine, const QRect& rect)
    {
        int count = 0;
        for (const QRectF& e : engine.ellipses)
            if (QRectF(rect).contains(e.center()))
                ++count;
        return count;
    }

    // The window is deleted in TearDown, before members are destroyed, so the table never outlives
    // the model.
    ItemModel model;
    QStringList paths;
    QStringList revealed;
    platform::Window* window = nullptr;
    platform::ViewController* controller = nullptr;
    MediaTableView* table = nullptr;
    std::unique_ptr<RecordingDevice> device;
};

// Hover must follow the pointer from row to row, with no other event between.
TEST_F(MediaTableViewTest, HoverMovesFromRowToRowAndShowsTheButtonsInPlaceOfTheDuration)
{
    moveTo(centreOf(2));
    EXPECT_EQ(table->hoveredRow(), 2);
    moveTo(centreOf(3));
    EXPECT_EQ(table->hoveredRow(), 3);

    const QRect row3 = table->visualRect(model.index(3, 0));
    // On a hovered row the play button shows as one ellipse, and the action button as a ring and
    // three dots, in the place where the duration text would be.
    RecordingEngine& hovered = paintRow(3);
    EXPECT_EQ(ellipsesIn(hovered, MediaItemRowDelegate::playButtonRect(row3)), 1);
    EXPECT_EQ(ellipsesIn(hovered, MediaItemRowDelegate::actionButtonRect(row3)), 4) << "the ring and three dots";
    EXPECT_FALSE(hovered.texts.contains(QStringLiteral("00:01")));

    const QRect row2 = table->visualRect(model.index(2, 0));
    RecordingEngine& left = paintRow(2);
    EXPECT_EQ(ellipsesIn(left, MediaItemRowDelegate::playButtonRect(row2)), 0);
    EXPECT_EQ(ellipsesIn(left, MediaItemRowDelegate::actionButtonRect(row2)), 0);
    EXPECT_TRUE(left.texts.contains(QStringLiteral("00:01")));

    // Leaving the viewport clears the hover to -1.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(table->viewport(), &leave);
    EXPECT_EQ(table->hoveredRow(), -1);
}

TEST_F(MediaTableViewTest, ScrollingUnderARestingPointerHoversTheRowNowUnderIt)
{
    const QPoint restingPoint = centreOf(1);
    moveTo(restingPoint);
    ASSERT_EQ(table->hoveredRow(), 1);
    // Scrolling four rows down moves row 5 under the resting pointer, and the hover follows
    // without any mouse event.
    table->verticalScrollBar()->setValue(MediaItemRowDelegate::rowHeight * 4);
    EXPECT_EQ(table->hoveredRow(), 5);
    // Rows that go away under the pointer move the hover too: with three rows left the
    // table scrolls back, and the second row is under the pointer again.
    while (model.items.size() > 3)
        model.removeFirst();
    // The hover after the removals is polled rather than read at once.
    EXPECT_TRUE(runUntil([&] { return table->hoveredRow() == 1; })) << table->hoveredRow();
    EXPECT_EQ(table->indexAt(restingPoint).row(), 1);
}

TEST_F(MediaTableViewTest, HomeAndEndGoToTheFirstAndTheLastTrack)
{
    table->setFocus();
    table->setCurrentIndex(model.index(3, 0));
    const int last = int(model.items.size()) - 1;
    // End, then Home, then End again, so both keys are tried from the other end; each step also
    // checks that the new current row is scrolled into view.
    for (const auto& [key, row] : {std::pair{Qt::Key_End, last}, std::pair{Qt::Key_Home, 0}, std::pair{Qt::Key_End, last}}) {
        QTest::keyClick(table, key);
        EXPECT_EQ(table->currentIndex().row(), row) << key;
        EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(model.index(row, 0)))) << key;
    }
}

TEST_F(MediaTableViewTest, BelowTheLastRowNothingIsHovered)
{
    // With only two rows, three row heights below row 1 is empty viewport.
    while (model.items.size() > 2)
        model.removeFirst();
    moveTo(centreOf(1));
    ASSERT_EQ(table->hoveredRow(), 1);
    moveTo(centreOf(1) + QPoint(0, 3 * MediaItemRowDelegate::rowHeight));
    EXPECT_EQ(table->hoveredRow(), -1);
}

TEST_F(MediaTableViewTest, SelectionIsARoundedInsetRectangleInTheAccentColour)
{
    const QRect row = table->visualRect(model.index(4, 0));
    RecordingEngine& engine = paintRow(4, true);
    const QColor accent = table->palette().color(QPalette::Active, QPalette::Highlight);
    const RecordingEngine::FilledPath* selection = nullptr;
    // The selection is found as a path in the accent colour whose bounds are the row inset by 6 px
    // at the sides and 4 px at the top and bottom.
    for (const auto& filled : engine.paths)
        if (filled.color == accent && filled.path.boundingRect() == QRectF(row.adjusted(6, 4, -6, -4)))
            selection = &filled;
    ASSERT_NE(selection, nullptr);
    const QRectF r = selection->path.boundingRect();
    // A point 0.3 px inside the corner lies outside the path, one 3 px inside lies within it, and
    // so does a point half a pixel in from the left edge at mid-height: only the corners are
    // rounded.
    EXPECT_FALSE(selection->path.contains(r.topLeft() + QPointF(0.3, 0.3))) << "rounded corners";
    EXPECT_TRUE(selection->path.contains(r.topLeft() + QPointF(3, 3)));
    EXPECT_TRUE(selection->path.contains(QPointF(r.left() + 0.5, r.center().y())));

    // Unselected, the row paints nothing in the accent colour.
    RecordingEngine& plain = paintRow(4, false);
    for (const auto& filled : plain.paths)
        EXPECT_NE(filled.color, accent);
}

TEST_F(MediaTableViewTest, TheTableDrawsOnlyTheInsetSelectionNotTheStylesFullRow)
{
    table->selectionModel()->select(model.index(4, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QRect row = table->visualRect(model.index(4, 0));
    const QImage image = table->viewport()->grab().toImage();
    const QColor accent = table->palette().color(QPalette::Active, QPalette::Highlight);
    // Pixels 12 px in from either side are accent, while points 2 px from the sides and 1 px from
    // the top or bottom are not, so the table's own full-row highlight is not drawn.
    auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    const int middle = row.center().y();
    EXPECT_EQ(at(row.left() + 12, middle), accent);
    EXPECT_EQ(at(row.right() - 12, middle), accent);
    for (QPoint outside : {QPoint(row.left() + 2, middle), QPoint(row.right() - 2, middle),
                           QPoint(row.center().x(), row.top() + 1), QPoint(row.center().x(), row.bottom() - 1)})
        EXPECT_NE(at(outside.x(), outside.y()), accent) << "outside the inset at " << outside.x() << "," << outside.y();
}

TEST_F(MediaTableViewTest, APressedRowMovedByTheDragDistanceIsDraggedWithoutSweepingASelection)
{
    // show puts the recording table in place of the plain one, so table now points at it.
    auto* recording = new DragRecordingTable;
    show(new RecordingController, recording);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    // The model's rows carry no drag flag: the table drags them all the same.
    ASSERT_FALSE(model.flags(model.index(1, 0)) & Qt::ItemIsDragEnabled);
    // The press starts 60 px left of the row's centre, and the later move keeps the same offset.
    const QPoint start = centreOf(1) - QPoint(60, 0);
    moveTo(start);
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, start);
    moveTo(start + QPoint(0, 2), Qt::LeftButton);
    EXPECT_EQ(recording->drags, 0) << "not yet the drag distance";
    // Moving two rows down passes the drag distance: one drag of the pressed row only, with no
    // rows between selected.
    moveTo(centreOf(3) - QPoint(60, 0), Qt::LeftButton);
    EXPECT_EQ(recording->drags, 1);
    EXPECT_EQ(recording->draggedRows, QList<int>{1});
    QList<int> selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        selected.append(index.row());
    EXPECT_EQ(selected, QList<int>{1}) << "the move dragged the row, it did not select the rows it passed";

    // Without drag and drop the button held sweeps a selection as in any table.
    table->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Releasing ends the first press; with drag and drop off, pressing on row 5 and moving to row
    // 7 sweeps rows 5 to 7, three rows, and starts no drag.
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, centreOf(3));
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, centreOf(5));
    moveTo(centreOf(7), Qt::LeftButton);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, centreOf(7));
    EXPECT_EQ(recording->drags, 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 3);
}

TEST_F(MediaTableViewTest, TheRowOfAnOpenActionMenuStaysHoveredUntilTheMenuCloses)
{
    const QRect row = table->visualRect(model.index(3, 0));
    moveTo(centreOf(3));
    // Pressing the action button opens the menu, whose visibility is polled.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, MediaItemRowDelegate::actionButtonRect(row).center());
    ASSERT_TRUE(runUntil([&] { return table->actionMenu()->isVisible(); }));
    // The menu takes the pointer: the table hears it leave.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(table->viewport(), &leave);
    EXPECT_EQ(table->hoveredRow(), 3);
    // Closed with the pointer over the menu, outside the table: no row is hovered.
    QCursor::setPos(table->viewport()->mapToGlobal(QPoint(-50, -50)));
    // With the cursor already outside the viewport when the menu hides, the hover found after
    // closing is none.
    table->actionMenu()->hide();
    EXPECT_EQ(table->hoveredRow(), -1);
}

// Without the pointer the row's commands, Export among them, are one key away: the menu
// key (or Shift+F10) opens the current row's action menu.
TEST_F(MediaTableViewTest, TheMenuKeyOpensTheCurrentRowsActionMenu)
{
    // A keyboard context-menu event acts on the current row, 2; the first action, Remove, is run
    // after the menu is hidden and must delete that row's item.
    auto* recorder = static_cast<RecordingController*>(controller);
    table->setCurrentIndex(model.index(2, 0));
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), table->mapToGlobal(QPoint()));
    QCoreApplication::sendEvent(table, &key);
    ASSERT_TRUE(runUntil([&] { return table->actionMenu()->isVisible(); }));
    QAction* remove = table->actionMenu()->actions().value(0);
    table->actionMenu()->hide();
    remove->trigger();
    EXPECT_EQ(recorder->deleted, QList<QObject*>{model.items[2].get()});

    // A click's context menu is not the row's.
    QContextMenuEvent click(QContextMenuEvent::Mouse, centreOf(4), table->viewport()->mapToGlobal(centreOf(4)));
    // A mouse context menu on row 4 must not open the action menu, even after pending events run.
    QCoreApplication::sendEvent(table, &click);
    QCoreApplication::processEvents();
    EXPECT_FALSE(table->actionMenu()->isVisible());
}

TEST_F(MediaTableViewTest, RowButtonsPlayRemoveRevealAndExportThroughTheWindowController)
{
    auto* recorder = static_cast<RecordingController*>(controller);
    moveTo(centreOf(3));
    const QRect row = table->visualRect(model.index(3, 0));
    // Pressing and releasing on the hovered row's play button plays item 3 and leaves the
    // selection empty.
    const QPoint play = MediaItemRowDelegate::playButtonRect(row).center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, play);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, play);
    EXPECT_EQ(recorder->played, QList<QObject*>{model.items[3].get()});
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty()) << "a row button does not select";

    auto openMenu = [&] {
        moveTo(centreOf(3));
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, MediaItemRowDelegate::actionButtonRect(row).center());
        EXPECT_TRUE(runUntil([&] { return table->actionMenu()->isVisible(); }));
    };
    // Hides the open menu, then runs the action at that index directly.
    auto command = [&](int index) {
        QAction* action = table->actionMenu()->actions().value(index);
        table->actionMenu()->hide();
        action->trigger();
    };
    // The menu holds four actions; the third is not checked here.
    const QList<QAction*> actions = table->actionMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Remove"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Export…"));

    openMenu();
    command(0);
    EXPECT_EQ(recorder->deleted, QList<QObject*>{model.items[3].get()});
    openMenu();
    command(1);
    // Row 3 is odd, so its file is paths[1].
    EXPECT_EQ(revealed, QStringList{paths[1]});

    // Export from a row that is not the current track: the popover points at the row's
    // action button and is presented by the window's controller, whose player it exports.
    openMenu();
    // Export presents one ExportPopupViewController in a shown popover.
    command(3);
    const auto presented = controller->presentedViewControllers();
    ASSERT_EQ(presented.size(), 1);
    ASSERT_NE(qobject_cast<ExportPopupViewController*>(presented.first()), nullptr);
    auto* popover = controller->findChild<platform::Popover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isShown());
    const QRect button = MediaItemRowDelegate::actionButtonRect(row);
    ASSERT_TRUE(recorder->anchor.has_value());
    // The anchor must be the action button's rectangle, mapped from the viewport into the
    // controller view's coordinates, with the popover shown on its MaxX edge.
    EXPECT_EQ(*recorder->anchor,
              QRect(controller->view()->mapFromGlobal(table->viewport()->mapToGlobal(button.topLeft())), button.size()));
    EXPECT_EQ(popover->shownEdge(), platform::RectEdge::MaxX);
}

TEST_F(MediaTableViewTest, ADragNearAnEdgeScrollsTheRowsAndCanDropAfterTheLast)
{
    // The handler records every gap it is given and accepts the drop.
    table->setDragDropMode(QAbstractItemView::DragDrop);
    std::vector<int> gaps;
    table->setDropHandler([&](const QMimeData*, int gap) {
        gaps.push_back(gap);
        return true;
    });
    const std::unique_ptr<QMimeData> rows = mediaItemRows::dragData(platform::IndexSet{0});
    // Builds an enter, move or drop event at a viewport point, offering copy and move, sends it,
    // and returns whether it was accepted and which action was chosen.
    const auto send = [&](QEvent::Type type, QPoint at, const QMimeData* data) {
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        std::unique_ptr<QDropEvent> event;
        if (type == QEvent::DragEnter)
            event = std::make_unique<QDragEnterEvent>(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        else if (type == QEvent::DragMove)
            event = std::make_unique<QDragMoveEvent>(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        else
            event = std::make_unique<QDropEvent>(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table->viewport(), event.get());
        return std::pair{event->isAccepted(), event->dropAction()};
    };
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "twenty rows are taller than the pane";
    const int height = table->viewport()->height();
    // All drag points use a third of the viewport's width.
    const int x = table->viewport()->width() / 3;

    // Resting near the bottom edge, the rows scroll to the end without further events.
    EXPECT_EQ(send(QEvent::DragEnter, QPoint(x, height / 2), rows.get()), std::pair(true, Qt::MoveAction));
    // Entering mid-pane and resting 4 px above the bottom edge accepts a move.
    EXPECT_EQ(send(QEvent::DragMove, QPoint(x, height - 4), rows.get()), std::pair(true, Qt::MoveAction));
    // The scrolling goes on with no further events, so it is polled for up to 20 s until it
    // reaches the end.
    ASSERT_TRUE(runUntil([&] { return bar->value() == bar->maximum(); }, 20s)) << bar->value();
    // At full scroll the last row's bottom is the viewport's last pixel line; 6 px below its
    // centre is gap 20, after the last row, and 6 px above is gap 19.
    const QRect last = table->visualRect(model.index(19, 0));
    ASSERT_EQ(last.bottom(), height - 1) << "the last row fills the bottom of the pane";
    // Its lower half is the gap after it, its upper half the gap above it.
    EXPECT_EQ(table->gapAt(QPoint(x, last.center().y() + 6)), 20);
    EXPECT_EQ(table->gapAt(QPoint(x, last.center().y() - 6)), 19);
    // A drop 2 px above the bottom lies in the lower half, so the handler gets gap 20.
    EXPECT_EQ(send(QEvent::Drop, QPoint(x, last.bottom() - 2), rows.get()), std::pair(true, Qt::MoveAction));
    EXPECT_EQ(gaps, std::vector<int>{20});

    // Near the top edge they scroll back; in the middle they rest.
    send(QEvent::DragEnter, QPoint(x, height / 2), rows.get());
    // A new enter opens a drag session, since the drop ended the last one; resting 3 px from the
    // top scrolls back to 0.
    send(QEvent::DragMove, QPoint(x, 3), rows.get());
    ASSERT_TRUE(runUntil([&] { return bar->value() == 0; }, 20s)) << bar->value();
    send(QEvent::DragMove, QPoint(x, height / 2), rows.get());
    // With the pointer resting mid-pane, a value set by hand must still stand after 100 ms, so the
    // middle zone does not scroll.
    bar->setValue(bar->maximum() / 2);
    testing_support::runFor(100ms);
    EXPECT_EQ(bar->value(), bar->maximum() / 2);
    // The leave event ends this drag session before the file drag starts.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(table->viewport(), &leave);

    // Files from the file manager are copied, never moved.
    QMimeData files;
    // The URLs are offered with both copy and move, and the table chooses copy on enter and on
    // drop.
    files.setUrls({QUrl::fromLocalFile(paths[0])});
    EXPECT_EQ(send(QEvent::DragEnter, QPoint(x, height / 2), &files), std::pair(true, Qt::CopyAction));
    EXPECT_EQ(send(QEvent::Drop, QPoint(x, height / 2), &files), std::pair(true, Qt::CopyAction));
}

TEST_F(MediaTableViewTest, TheReasonARowCannotPlayIsTheOneItsProbeFound)
{
    // Rows read their reason on every paint: the disk is never asked again (on a stuck mount
    // that would block the window), so what becomes of the files later changes nothing.
    QTemporaryDir dir;
    // A text file under an audio name, and a path where audio will only appear later.
    const QString notAudio = dir.filePath(QStringLiteral("notes.mp3"));
    const QString appearing = dir.filePath(QStringLiteral("later.flac"));
    QFile text(notAudio);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("not audio at all") > 0);
    text.close();
    model.items[1] = std::make_unique<MediaItem>(MediaAsset(QUrl::fromLocalFile(notAudio)));
    model.items[2] = std::make_unique<MediaItem>(MediaAsset(QUrl::fromLocalFile(appearing)));
    const QString noAudio = QString::fromLatin1(MediaTableView::noPlayableAudioText);
    const QString missing = QString::fromLatin1(MediaTableView::missingFileText);
    // The first lookups read what the probe found: no playable audio for the text file, and a
    // missing file for the absent path.
    EXPECT_EQ(table->unplayableReason(1), noAudio);
    EXPECT_EQ(table->unplayableReason(2), missing);

    ASSERT_TRUE(QFile::remove(notAudio));
    ASSERT_TRUE(QFile::copy(model.items[0]->asset().url().toLocalFile(), appearing));
    // The grab repaints every row, which reads the reasons again after the files have changed.
    table->viewport()->grab();
    EXPECT_EQ(table->unplayableReason(1), noAudio) << "gone since, but the probe found a file";
    EXPECT_EQ(table->unplayableReason(2), missing) << "there since, but the probe found none";
}

TEST_F(MediaTableViewTest, ARowThatCannotPlayIsDimmedWithTheReasonAsItsToolTip)
{
    const QUrl gone = QUrl::fromLocalFile(QStringLiteral("/nonexistent/gone.flac"));
    model.items[2] = std::make_unique<MediaItem>(MediaAsset(gone));
    // Row 3 is a playable fixture, so its reason is empty.
    EXPECT_EQ(table->unplayableReason(2), QString::fromLatin1(MediaTableView::missingFileText));
    EXPECT_EQ(table->unplayableReason(3), QString());
    // The window's controller may know more: the reason it gives is the one shown.
    table->setUnplayableReason([&](const MediaItem& item) {
        return &item == model.items[3].get() ? QStringLiteral("File includes DRM-protected content") : QString();
    });
    // Once a reason function is set, its answer replaces the probe's, so the missing file at row 2
    // now has no reason.
    EXPECT_EQ(table->unplayableReason(2), QString());
    EXPECT_EQ(table->unplayableReason(3), QStringLiteral("File includes DRM-protected content"));

    // Measures the strongest lightness difference in the row from pixel (1, 1), taken as the
    // background.
    const auto rowInk = [&](int row) {
        const QImage image = table->viewport()->grab(table->visualRect(model.index(row, 0))).toImage();
        const QColor background = image.pixelColor(1, 1);
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
        return strongest;
    };
    // Rows 1 and 3 hold the same fixture; for example, if row 1 peaks at 200, dimmed row 3 must
    // stay under 120.
    EXPECT_LT(rowInk(3), rowInk(1) * 0.6) << "dimmed, against a row of the same track";

    const QPoint at = centreOf(3) - QPoint(60, 0);
    // A tool-tip request over row 3 must show the reason from the function.
    QHelpEvent help(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table->viewport(), &help);
    EXPECT_TRUE(runUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("File includes DRM-protected content"));
    QToolTip::hideText();
}

TEST_F(MediaTableViewTest, WithoutAPlayerControllerOnlyRevealActs)
{
    // A plain controller is no player controller, so play, remove and export do nothing and
    // present nothing, while reveal still goes through the hook.
    show(new platform::ViewController);
    MediaItemCellView* cell = table->cellView(3);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->objectValue(), model.items[3].get());
    cell->play();
    cell->remove();
    cell->exportItem();
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
    cell->reveal();
    EXPECT_EQ(revealed, QStringList{paths[1]});
    // A cell whose row went away does nothing.
    QPointer<MediaItemCellView> gone(cell);
    // After four removals the cell may be deleted, which the QPointer detects; if it remains it
    // holds no item and its reveal records nothing.
    for (int i = 0; i < 4; ++i)
        model.removeFirst();
    revealed.clear();
    if (gone) {
        EXPECT_EQ(gone->objectValue(), nullptr);
        gone->reveal();
    }
    EXPECT_TRUE(revealed.isEmpty());
    // Row 3 now holds what was row 7, and its cell shows that item.
    EXPECT_EQ(table->cellView(3)->objectValue(), model.items[3].get());
}

} // namespace
