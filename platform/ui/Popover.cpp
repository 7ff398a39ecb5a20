#include "platform/ui/Popover.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace platform {

namespace {
constexpr int arrowSize = 9;
constexpr int radius = 8;

QAccessibleInterface* panelAccessible(const QString&, QObject* object);
} // namespace

// The panel: a rounded frame with an arrow on the side that faces the anchor.
class PopoverPanel : public QWidget {
public:
    PopoverPanel(Popover* owner, bool transient)
        : QWidget(nullptr, (transient ? Qt::Popup : Qt::Tool) | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
        , owner_(owner)
    {
        static const bool accessibleInstalled = [] {
            QAccessible::installFactory(panelAccessible);
            return true;
        }();
        Q_UNUSED(accessibleInstalled)
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("popover"));
        layout_ = new QVBoxLayout(this);
    }
    void setEdge(RectEdge edge)
    {
        edge_ = edge;
        const int m = 6;
        layout_->setContentsMargins(m + (edge == RectEdge::MaxX ? arrowSize : 0), m + (edge == RectEdge::MaxY ? arrowSize : 0),
                                    m + (edge == RectEdge::MinX ? arrowSize : 0), m + (edge == RectEdge::MinY ? arrowSize : 0));
        updateMask();
    }
    void setArrowOffset(int offset)
    {
        arrowOffset_ = offset;
        updateMask();
    }
    QVBoxLayout* contentLayout() const { return layout_; }
    // The keyboard is in the popover from the start: a popup takes the focus only for a
    // control already focused in it, and a screen reader went on reading the window beneath.
    void focusFirstControl()
    {
        if (!focusWidget())
            focusNextPrevChild(true);
    }
    // Closed while it has the focus, the window it was shown from takes the focus back, as
    // from a dialog: the window system would give it to whichever window it likes, or none.
    void setVisible(bool visible) override
    {
        const bool hadFocus = !visible && isVisible() && isActiveWindow();
        QWidget::setVisible(visible);
        if (hadFocus && owner_)
            owner_->returnFocus();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        p.setPen(QPen(pal.color(QPalette::Mid), 1));
        p.setBrush(pal.color(QPalette::Window));
        p.drawPath(outline());
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        updateMask();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        if (owner_)
            owner_->panelHidden();
    }
    // Escape cancels, as in a sheet: the content decides what that means. A transient
    // popover, a popup, closes on it as Qt's popups do. Return presses the default button,
    // as in a dialog: outside one Qt leaves it to nobody.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (owner_ && owner_->contentViewController() && event->matches(QKeySequence::Cancel)
            && windowType() != Qt::Popup) {
            event->accept();
            owner_->contentViewController()->cancelOperation(this);
            return;
        }
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (enter && modifiers == Qt::NoModifier) {
            for (QPushButton* button : findChildren<QPushButton*>()) {
                if (button->isDefault() && button->isVisibleTo(this)) {
                    event->accept();
                    if (button->isEnabled())
                        button->click();
                    return;
                }
            }
        }
        QWidget::keyPressEvent(event);
    }

private:
    // The rounded body with its arrow.
    QPainterPath outline() const
    {
        QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPolygonF arrow;
        const double a = arrowSize;
        switch (edge_) {
        case RectEdge::MaxY: // below the anchor: arrow on top
            body.setTop(body.top() + a);
            arrow << QPointF(arrowOffset_ - a, body.top()) << QPointF(arrowOffset_, body.top() - a)
                  << QPointF(arrowOffset_ + a, body.top());
            break;
        case RectEdge::MinY:
            body.setBottom(body.bottom() - a);
            arrow << QPointF(arrowOffset_ - a, body.bottom()) << QPointF(arrowOffset_, body.bottom() + a)
                  << QPointF(arrowOffset_ + a, body.bottom());
            break;
        case RectEdge::MaxX:
            body.setLeft(body.left() + a);
            arrow << QPointF(body.left(), arrowOffset_ - a) << QPointF(body.left() - a, arrowOffset_)
                  << QPointF(body.left(), arrowOffset_ + a);
            break;
        case RectEdge::MinX:
            body.setRight(body.right() - a);
            arrow << QPointF(body.right(), arrowOffset_ - a) << QPointF(body.right() + a, arrowOffset_)
                  << QPointF(body.right(), arrowOffset_ + a);
            break;
        }
        QPainterPath path;
        path.addRoundedRect(body, radius, radius);
        QPainterPath tip;
        tip.addPolygon(arrow);
        return path.united(tip);
    }
    // An X11 server without a compositing manager shows the transparent parts of a
    // translucent window black; the window's shape is cut to the outline there. Wayland
    // always composites.
    void updateMask()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || size().isEmpty())
            return;
        QBitmap shape(size());
        shape.fill(Qt::color0);
        QPainter p(&shape);
        p.setPen(QPen(Qt::color1, 1)); // the border too
        p.setBrush(Qt::color1);
        p.drawPath(outline());
        p.end();
        setMask(shape);
    }

    QPointer<Popover> owner_;
    QVBoxLayout* layout_;
    RectEdge edge_ = RectEdge::MaxY;
    int arrowOffset_ = 20;
};

namespace {
// A frameless window of a plain widget reads to assistive technologies as a nameless
// filler; the panel is a dialog named by its window title, which is its content's.
QAccessibleInterface* panelAccessible(const QString&, QObject* object)
{
    if (auto* panel = dynamic_cast<PopoverPanel*>(object))
        return new QAccessibleWidget(panel, QAccessible::Dialog);
    return nullptr;
}
} // namespace

Popover::Popover(QObject* parent)
    : QObject(parent)
{
}

Popover::~Popover()
{
    if (panel_) {
        // The content controller keeps its view; the panel goes.
        if (content_ && content_->isViewLoaded())
            content_->view()->setParent(nullptr);
        delete panel_.data();
    }
}

void Popover::setContentViewController(ViewController* controller)
{
    content_ = controller;
}

bool Popover::isShown() const
{
    return panel_ && panel_->isVisible();
}

void Popover::show(QRect positioningRect, QWidget* ofView, RectEdge preferredEdge)
{
    if (!content_ || !ofView)
        return;
    if (!panel_) {
        auto* panel = new PopoverPanel(this, behavior_ != PopoverBehavior::ApplicationDefined);
        panel_ = panel;
        panel->setWindowTitle(content_->view()->windowTitle());
        panel->contentLayout()->addWidget(content_->view());
        panel->setPalette(ofView->window()->palette());
    }
    auto* panel = static_cast<PopoverPanel*>(panel_.data());
    if (positioningRect.isNull())
        positioningRect = ofView->rect();
    const QRect anchor(ofView->mapToGlobal(positioningRect.topLeft()), positioningRect.size());

    // The preferred edge, flipped when the screen has no room on that side.
    RectEdge edge = preferredEdge;
    panel->setEdge(edge);
    panel->adjustSize();
    QSize size = panel->sizeHint().expandedTo(panel->minimumSizeHint());
    const QScreen* screen = ofView->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    if (edge == RectEdge::MaxY && anchor.bottom() + size.height() > available.bottom())
        edge = RectEdge::MinY;
    else if (edge == RectEdge::MinY && anchor.top() - size.height() < available.top())
        edge = RectEdge::MaxY;
    panel->setEdge(edge);
    edge_ = edge;
    size = panel->sizeHint().expandedTo(panel->minimumSizeHint());

    QPoint topLeft;
    switch (edge) {
    case RectEdge::MaxY:
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom());
        break;
    case RectEdge::MinY:
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height());
        break;
    case RectEdge::MaxX:
        topLeft = QPoint(anchor.right(), anchor.center().y() - size.height() / 2);
        break;
    case RectEdge::MinX:
        topLeft = QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2);
        break;
    }
    QRect frame(topLeft, size);
    // Keep it on screen, the arrow still pointing at the anchor.
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    const bool vertical = edge == RectEdge::MaxY || edge == RectEdge::MinY;
    panel->setArrowOffset(vertical ? anchor.center().x() - frame.left() : anchor.center().y() - frame.top());
    panel->setGeometry(frame);
    watchWindow(ofView->window());
    panel->show();
    panel->raise();
    panel->focusFirstControl();
    if (behavior_ == PopoverBehavior::ApplicationDefined)
        panel->activateWindow();
}

void Popover::close()
{
    if (panel_ && panel_->isVisible())
        panel_->hide();
}

void Popover::watchWindow(QWidget* window)
{
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    disconnect(windowGone_);
    window_ = window;
    window->installEventFilter(this);
    windowGone_ = connect(window, &QObject::destroyed, this, &Popover::close);
}

bool Popover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Hide)
        close();
    return QObject::eventFilter(watched, event);
}

void Popover::returnFocus()
{
    if (window_ && window_->isVisible())
        window_->activateWindow();
}

void Popover::panelHidden()
{
    emit didClose();
}

} // namespace platform
