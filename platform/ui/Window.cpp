/*
 * Builds a frameless top-level window that draws its own title bar, with close, minimize and zoom
 * buttons, a title, accessories and an optional menu button, above a body that holds a content
 * controller's view. Moving and resizing are handed to the window system through startSystemMove
 * and startSystemResize. The exception is title-bar drags on X11, which move the window by hand.
 * Application-wide filters, made with the first window, provide border resizing and let Space
 * press the focused button. Stored frames, centring and every show pass through fittedFrame and
 * fitOnScreen to keep the window on a screen; the frame is saved under an autosave name on close,
 * and moves, resizes and closes mark the restorable state for saving.
 */
#include "platform/ui/Window.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/MainMenu.h"
#include "platform/ui/SliderAccessibility.h"
#include "platform/ui/TitleBarButtonPainting.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowRestoration.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

namespace {

// Fixed title bar height; the cascade step below is derived from it: 38 / 2 + 4 = 23 pixels.
constexpr int titleBarHeightPoints = 38;
// Width in pixels of the band inside each window edge where a press starts a resize.
constexpr int resizeMargin = 5;

// A round, flat title-bar button that draws its own glyph in the palette's text colour.
class TitleButton : public QToolButton {
public:
    TitleButton(Window::StandardButton kind, QWidget* parent)
        : QToolButton(parent)
        , kind_(kind)
    {
        setFixedSize(24, 24);
        setAutoRaise(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        // Indexed by the StandardButton value cast to int, in the order close, miniaturize, zoom.
        static const char* names[] = {"close", "miniaturize", "zoom"};
        setObjectName(QString::fromLatin1(names[int(kind)]) + QStringLiteral("Button"));
        const char* const tips[] = {"Close", "Minimize", zoomName(false)};
        setName(tips[int(kind)]);
        // Named as the desktop names it: "Restore" while the window is maximized.
        if (kind == Window::StandardButton::Zoom && parent)
            parent->window()->installEventFilter(this);
    }

    // Returns false, so the window still gets its state change; the zoom button only reads it to
    // rename itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            setName(zoomName(static_cast<QWidget*>(watched)->isMaximized()));
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The backing helper paints the round background and returns the colour the glyph is drawn
        // in.
        const QColor ink = paintTitleBarButtonBacking(p, *this, TitleBarButtonShape::round);
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QPointF c = QRectF(rect()).center();
        switch (kind_) {
        case Window::StandardButton::Close:
            p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
            break;
        case Window::StandardButton::Miniaturize:
            p.drawLine(c + QPointF(-4, 3.5), c + QPointF(4, 3.5));
            break;
        case Window::StandardButton::Zoom:
            p.drawRoundedRect(QRectF(c.x() - 4, c.y() - 4, 8, 8), 1.5, 1.5);
            break;
        }
    }
    // update() after entering and leaving, so the button is redrawn as the pointer crosses it.
    void enterEvent(QEnterEvent* e) override { QToolButton::enterEvent(e); update(); }
    void leaveEvent(QEvent* e) override { QToolButton::leaveEvent(e); update(); }

private:
    static const char* zoomName(bool maximized) { return maximized ? "Restore" : "Maximize"; }
    void setName(const char* name)
    {
        setToolTip(QString::fromLatin1(name));
        setAccessibleName(toolTip());
    }

    Window::StandardButton kind_;
};

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    // Corners are tested first: a corner sets two edge bits, which the single-edge tests below
    // would also match. Example: Top|Left gives SizeFDiagCursor.
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    if (edges & (Qt::TopEdge | Qt::BottomEdge))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// Resizing from the border works over any child widget: the application's events near a
// window's edge are taken here before the children see them.
class EdgeResizer : public QObject {
protected:
    // Installed on qApp, so this sees events for every object; only mouse moves and presses on
    // widgets inside a Window are handled.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        auto* window = qobject_cast<Window*>(widget->window());
        // Maximized, full-screen and not-yet-native windows have no border to drag.
        if (!window || window->isMaximized() || window->isFullScreen() || !window->windowHandle())
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The event's own position, not the global one: until the window manager reports
        // where it placed a new window, mapping from global positions is off by that offset.
        const QPoint local = widget->mapTo(window, mouse->position().toPoint());
        if (!window->rect().contains(local))
            return false;
        Qt::Edges edges;
        // Example: with a window 800 wide and the pointer at x 797, 797 >= 795, so RightEdge is
        // set.
        if (local.x() < resizeMargin) edges |= Qt::LeftEdge;
        if (local.x() >= window->width() - resizeMargin) edges |= Qt::RightEdge;
        if (local.y() < resizeMargin) edges |= Qt::TopEdge;
        if (local.y() >= window->height() - resizeMargin) edges |= Qt::BottomEdge;
        if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
            // A hover only sets or resets the cursor and lets the event through, so children still
            // get their moves. The window cursor is reset only when it is not already the arrow.
            if (edges)
                window->setCursor(cursorFor(edges));
            else if (window->cursor().shape() != Qt::ArrowCursor)
                window->unsetCursor();
            return false;
        }
        // A fixed-size window, whose minimum equals its maximum, is never resized. The press is
        // consumed only when a resize actually starts.
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges
            && window->minimumSize() != window->maximumSize()) {
            window->windowHandle()->startSystemResize(edges);
            return true;
        }
        return false;
    }
};

// Space presses the focused button, as on every desktop, though a window binds it to a
// command (Play/Pause): otherwise no button could be pressed from the keyboard at all.
class FocusedButtonKeys : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ShortcutOverride comes before shortcuts are matched; accepting it keeps Space from
        // firing the window's shortcut so the button gets the key press.
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is ignored so the keypad's space counts; any other modifier leaves
        // the shortcut alone.
        if (key->key() != Qt::Key_Space || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || !qobject_cast<Window*>(button->window()))
            return false;
        event->accept();
        return true;
    }
};

// One of each for the whole application, made with the first window.
template <class Filter>
void installApplicationFilter()
{
    // A function-local static per template instance gives one filter of each type; it is never
    // removed or deleted.
    static Filter* instance = nullptr;
    if (!instance) {
        instance = new Filter;
        qApp->installEventFilter(instance);
    }
}

// Assistive technologies see each window as a frame named by its title; a plain widget
// would be a nameless filler to them. A plain frame inside a window is a grouping: Qt
// reads it as a border, which they take for a window frame of its own.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // Returning null leaves the object to Qt's other accessibility factories.
    if (className == QLatin1String("platform::Window"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    // Applies only to frames inside a window; a QFrame that is itself a window falls through.
    if (className == QLatin1String("QFrame") && !static_cast<QWidget*>(object)->isWindow())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------

TitleBar::TitleBar(Window* window)
    : QWidget(window)
    , window_(window)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(titleBarHeightPoints);
    setAutoFillBackground(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("titleLabel"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    // Presses pass through the label to the title bar, so dragging on the title moves the window.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    accessories_ = new QHBoxLayout;
    accessories_->setSpacing(4);
    close_ = new TitleButton(Window::StandardButton::Close, this);
    miniaturize_ = new TitleButton(Window::StandardButton::Miniaturize, this);
    zoom_ = new TitleButton(Window::StandardButton::Zoom, this);
    // Equal stretches on both sides of the title keep it centred; the buttons sit at the trailing
    // end in the order minimize, zoom, close.
    row->addStretch(1);
    row->addWidget(title_, 10);
    row->addStretch(1);
    row->addLayout(accessories_);
    row->addSpacing(6);
    row->addWidget(miniaturize_);
    row->addWidget(zoom_);
    row->addWidget(close_);
    // With the window as context, these connections end when the window is destroyed.
    connect(close_, &QToolButton::clicked, window, [window] { window->performClose(); });
    connect(miniaturize_, &QToolButton::clicked, window, [window] { window->performMiniaturize(); });
    connect(zoom_, &QToolButton::clicked, window, [window] { window->performZoom(); });
}

QToolButton* TitleBar::button(Window::StandardButton which) const
{
    switch (which) {
    case Window::StandardButton::Close: return close_;
    case Window::StandardButton::Miniaturize: return miniaturize_;
    case Window::StandardButton::Zoom: return zoom_;
    }
    // Reached only for a value outside the three enumerators.
    return nullptr;
}

void TitleBar::setTransparent(bool transparent)
{
    transparent_ = transparent;
    update();
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and presses before the window has a native handle, are handled the default
    // way.
    if (event->button() != Qt::LeftButton || !window_->windowHandle()) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // On X11 a window manager handed the move after a quick release never sees that
    // release and leaves the window on the pointer; the press's own grab brings every
    // motion and the release here, so the window follows the pointer only while held.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // From the event's own position: the window's idea of where it is lags behind a
        // placement by the window manager.
        dragOffset_ = mapTo(window_, event->position().toPoint());
        // dragOffset_ is the press point in window coordinates; each move puts the window's top
        // left at the global pointer position minus that offset.
        dragging_ = true;
        return;
    }
    // Everywhere but X11, the window system takes over the move.
    window_->windowHandle()->startSystemMove();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // Any move without the left button held ends a hand drag, which also covers a release that
    // never arrived.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        window_->move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    dragging_ = false;
    QWidget::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click zooms only while the zoom button is shown.
    if (event->button() == Qt::LeftButton && !window_->isStandardButtonHidden(Window::StandardButton::Zoom))
        window_->performZoom();
}

void TitleBar::paintEvent(QPaintEvent*)
{
    if (transparent_)
        return;
    QPainter p(this);
    QColor back = palette().color(QPalette::Window);
    // A dark background is lightened to 118% and a light one darkened by a factor of 104, so the
    // bar stands apart from the body.
    back = back.lightness() < 128 ? back.lighter(118) : back.darker(104);
    p.fillRect(rect(), back);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12);
    // A one-pixel hairline along the bottom, in the text colour at 12% opacity.
    p.fillRect(QRect(0, height() - 1, width(), 1), line);
}

// ---------------------------------------------------------------------------------------

Window::Window(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    installApplicationFilter<EdgeResizer>();
    installApplicationFilter<FocusedButtonKeys>();
    // The lambda runs once per process, installing the accessibility factory and slider
    // accessibility with the first window.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(windowAccessible);
        installSliderAccessibility();
        return true;
    }();
    Q_UNUSED(accessibleInstalled)
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    titleBar_ = new TitleBar(this);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("contentView"));
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    layout_->addWidget(titleBar_);
    layout_->addWidget(body_, 1);
    connect(this, &QWidget::windowTitleChanged, this, &Window::showTitle);
    // The menu button is made only when the shared main menu has been defined.
    setMenuShown(MainMenu::shared().isDefined());
}

Window::~Window() = default;

WindowController* Window::controllerOf(const QWidget* window)
{
    if (auto* w = qobject_cast<const Window*>(window))
        return w->windowController();
    return nullptr;
}

void Window::setContentViewController(ViewController* controller)
{
    // The previous content's view is hidden but stays in the body layout and is not deleted.
    if (content_ && content_->isViewLoaded())
        content_->view()->hide();
    content_ = controller;
    if (!controller)
        return;
    // The window owns a content controller that nobody else does.
    if (!controller->parent())
        controller->setParent(this);
    QWidget* view = controller->view();
    body_->layout()->addWidget(view);
    view->show();
    // Grows the window and never shrinks it. Example: at 400x300 with a view hint of 500x250,
    // 500x288 expanded to the current size gives 500x300.
    if (controller->view()->minimumSizeHint().isValid())
        resize(size().expandedTo(view->sizeHint() + QSize(0, titleBarHeight())));
}

QWidget* Window::contentView() const
{
    return body_;
}

void Window::invalidateRestorableState()
{
    // Only windows marked restorable schedule a save.
    if (restorable_)
        windowRestoration::saveSoon();
}

void Window::setFloatingPanel(bool floating)
{
    // Changing window flags hides a widget, so a window that was visible is shown again.
    const bool shown = isVisible();
    setWindowFlag(Qt::Tool, floating);
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    setCanBecomeMain(!floating);
    if (shown)
        show();
}

void Window::setDocumentEdited(bool edited)
{
    if (edited == documentEdited_)
        return;
    documentEdited_ = edited;
    showTitle();
}

void Window::showTitle()
{
    // A leading asterisk marks an edited document.
    titleBar_->titleLabel()->setText(documentEdited_ ? QStringLiteral("*") + windowTitle() : windowTitle());
}

void Window::setTitleVisible(bool visible)
{
    titleBar_->titleLabel()->setVisible(visible);
}

bool Window::isTitleVisible() const
{
    // Uses isHidden rather than isVisible, so the answer holds while the window itself is hidden.
    return !titleBar_->titleLabel()->isHidden();
}

void Window::setTitlebarAppearsTransparent(bool transparent)
{
    transparentTitlebar_ = transparent;
    titleBar_->setTransparent(transparent);
}

void Window::setFullSizeContentView(bool fullSize)
{
    if (fullSize == fullSizeContent_)
        return;
    fullSizeContent_ = fullSize;
    if (fullSize) {
        // The title bar floats over the top of the content.
        layout_->removeWidget(titleBar_);
        // Out of the layout, the bar is placed by hand in layoutTitleBar and raised above the
        // body, which then starts at the window's top.
        titleBar_->raise();
    } else {
        layout_->insertWidget(0, titleBar_);
    }
    // Applies the layout change now, so the geometries are settled before layoutTitleBar places
    // the bar.
    layout_->activate();
    layoutTitleBar();
}

void Window::layoutTitleBar()
{
    if (fullSizeContent_) {
        // Runs on every resize to keep the floating bar at full width.
        titleBar_->setGeometry(0, 0, width(), titleBarHeightPoints);
        titleBar_->raise();
    }
}

void Window::setStandardButtonHidden(StandardButton button, bool hidden)
{
    titleBar_->button(button)->setVisible(!hidden);
}

bool Window::isStandardButtonHidden(StandardButton button) const
{
    return titleBar_->button(button)->isHidden();
}

int Window::titleBarHeight() const
{
    return titleBarHeightPoints;
}

QList<TitlebarAccessoryViewController*> Window::titlebarAccessoryViewControllers() const
{
    QList<TitlebarAccessoryViewController*> list;
    for (const auto& c : accessories_)
        if (c)
            list.append(c);
    return list;
}

void Window::addTitlebarAccessoryViewController(TitlebarAccessoryViewController* controller)
{
    // Entries whose controllers were deleted are dropped before the new one is added.
    accessories_.removeAll(nullptr);
    accessories_.append(controller);
    if (!controller->parent())
        controller->setParent(this);
    QWidget* view = controller->view();
    // Trailing accessories go at the end of the accessory row; Leading ones are put first.
    if (controller->layoutAttribute() == TitlebarAccessoryViewController::LayoutAttribute::Trailing)
        titleBar_->accessoryLayout()->addWidget(view);
    else
        titleBar_->accessoryLayout()->insertWidget(0, view);
    view->show();
}

void Window::removeTitlebarAccessoryViewControllerAtIndex(int index)
{
    // Indexes count only live controllers, because nulls are removed first.
    accessories_.removeAll(nullptr);
    if (index < 0 || index >= accessories_.size())
        return;
    // The removed controller is not deleted, and it keeps whatever parent it has.
    TitlebarAccessoryViewController* controller = accessories_.takeAt(index);
    if (controller->isViewLoaded()) {
        titleBar_->accessoryLayout()->removeWidget(controller->view());
        controller->view()->hide();
    }
}

void Window::setMenuShown(bool shown)
{
    if (shown && !menuButton_) {
        menuButton_ = MainMenu::shared().makeMenuButton(this);
        // Index 0 puts the menu button before the title's leading stretch.
        static_cast<QHBoxLayout*>(titleBar_->layout())->insertWidget(0, menuButton_, 0, Qt::AlignVCenter);
    }
    if (menuButton_)
        menuButton_->setVisible(shown);
}

void Window::setBottomStrip(QWidget* strip)
{
    if (bottomStrip_ == strip)
        return;
    // The old strip is taken out of the layout but is neither hidden nor deleted.
    if (bottomStrip_)
        layout_->removeWidget(bottomStrip_);
    bottomStrip_ = strip;
    if (strip) {
        strip->setParent(this);
        layout_->addWidget(strip);
    }
}

void Window::makeKeyAndOrderFront(QObject*)
{
    // A minimized window is restored first; show alone would leave it minimized.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void Window::orderOut(QObject*)
{
    hide();
}

void Window::center()
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    // Example: with an area of 1920x1080 at 0,0 and a window of 800x600, the window moves to x 560
    // and y 160.
    const QRect area = s->availableGeometry();
    // A little above the middle, where the eye looks first.
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 3);
    // Its content's layout gives the window its size only as it shows.
    centeredAt_ = isVisible() ? std::nullopt : std::optional(pos());
}

QPoint Window::cascadeTopLeftFromPoint(QPoint topLeft)
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Without any screen, a 1920x1080 area at the origin is assumed.
    const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
    // A null point means cascading from the window's own position.
    if (topLeft.isNull())
        topLeft = pos();
    QPoint next = topLeft + QPoint(titleBarHeightPoints / 2 + 4, titleBarHeightPoints / 2 + 4);
    // Example: from 100,100 the next spot is 123,123. If that would run past the area's right or
    // bottom edge, the window restarts 40,40 in from the area's top left.
    if (next.x() + width() > area.right() || next.y() + height() > area.bottom())
        next = area.topLeft() + QPoint(40, 40);
    move(next);
    return next;
}

QRect Window::fittedFrame(double x, double y, double width, double height, const QRect& area)
{
    // Every number is brought into the area before any sum, so none can overflow.
    const auto within = [](double v, double least, double most) {
        // A non-finite number takes the least bound.
        return std::isfinite(v) ? std::clamp(v, least, most) : least;
    };
    const int w = int(within(width, 1, area.width()));
    const int h = int(within(height, 1, area.height()));
    // Example: in an area of 1920x1080 at 0,0, a frame at x 1800 with width 400 keeps w 400 and
    // gets a left of 1520.
    const int left = int(within(x, area.left(), area.left() + area.width() - w));
    const int top = int(within(y, area.top(), area.top() + area.height() - h));
    return {left, top, w, h};
}

namespace {

QRect availableAreaFor(const QRect& frame)
{
    const QScreen* s = QGuiApplication::screenAt(frame.center());
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

} // namespace

void Window::setStoredFrame(double x, double y, double width, double height)
{
    // Rejects zero and negative sizes, and NaN, which fails both comparisons.
    if (!(width > 0 && height > 0))
        return;
    // The frame is first fitted into a huge area only to get a usable centre, so even a wild
    // stored frame picks a screen; it is then fitted to that screen.
    const QRect area = availableAreaFor(fittedFrame(x, y, width, height, QRect(-100000, -100000, 200000, 200000)));
    if (area.isEmpty())
        return;
    setGeometry(fittedFrame(x, y, width, height, area));
}

void Window::fitOnScreen()
{
    const QRect area = availableAreaFor(frameGeometry());
    // A frame already inside its screen's area is left as it is.
    if (area.isEmpty() || area.contains(frameGeometry()))
        return;
    // A content's least size larger than the screen gives way (a layout that follows its
    // content's minimum and maximum keeps its own).
    if ((minimumWidth() > area.width() || minimumHeight() > area.height())
        && (!layout() || layout()->sizeConstraint() != QLayout::SetMinAndMaxSize))
        setMinimumSize(minimumSize().boundedTo(area.size()));
    // By now a minimum larger than the screen has been lowered where allowed, so this geometry can
    // take effect.
    const QRect g = geometry();
    setGeometry(fittedFrame(g.x(), g.y(), g.width(), g.height(), area));
}

void Window::setFrameAutosaveName(const QString& name)
{
    autosaveName_ = name;
    if (name.isEmpty())
        return;
    // Stored as "x y width height" under the same key prefix saveFrame writes.
    const QVariant stored = UserDefaults::standard().object(QStringLiteral("NSWindow Frame ") + name);
    const QStringList parts = stored.toString().split(QLatin1Char(' '));
    // Anything other than four numbers leaves the geometry unchanged.
    if (parts.size() != 4)
        return;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = parts[i].toDouble(&ok);
        if (!ok)
            return;
    }
    setStoredFrame(n[0], n[1], n[2], n[3]);
}

void Window::saveFrame()
{
    // Nothing is saved for a hidden window, so a hidden window's geometry never overwrites a
    // stored frame.
    if (autosaveName_.isEmpty() || !isVisible())
        return;
    const QRect g = geometry();
    UserDefaults::standard().setString(QStringLiteral("NSWindow Frame ") + autosaveName_,
                                       QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
}

void Window::performClose(QObject*)
{
    close();
}

void Window::performMiniaturize(QObject*)
{
    showMinimized();
}

void Window::performZoom(QObject*)
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

bool Window::validateMenuItem(QAction* item)
{
    Q_UNUSED(item)
    return isVisible();
}

void Window::closeEvent(QCloseEvent* event)
{
    // The controller can veto the close: the event is ignored, the window stays open, and nothing
    // below runs.
    if (controller_ && !controller_->shouldClose()) {
        event->ignore();
        return;
    }
    // This runs before the accepted close hides the window, while saveFrame's visibility test
    // still passes.
    saveFrame();
    emit willClose();
    QWidget::closeEvent(event);
    if (controller_)
        controller_->windowClosed();
    invalidateRestorableState();
}

void Window::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit frameChanged();
    invalidateRestorableState();
}

void Window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The content's layout, which sets the window's size, is otherwise done only after the
    // show: the window would be placed and mapped at the size it had before.
    if (layout())
        layout()->activate();
    // exchange clears centeredAt_ in any case. The window is centred again only if nothing has
    // moved it since center, this time with the size the layout just gave it.
    if (const auto centered = std::exchange(centeredAt_, std::nullopt); centered && pos() == *centered) {
        center();
        centeredAt_.reset();
    }
    // No window opens larger than the screen or off it, whatever its content asks for.
    fitOnScreen();
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps a floating title bar at the new width.
    layoutTitleBar();
    emit frameChanged();
    invalidateRestorableState();
}

} // namespace platform
