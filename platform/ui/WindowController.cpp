#include "platform/ui/WindowController.h"

#include "platform/ui/Document.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QPointer>
#include <utility>

namespace platform {

namespace {
// Where the last cascaded window went, so the next one goes down and right of it.
QPoint& cascadePoint()
{
    static QPoint point;
    return point;
}
} // namespace

WindowController::WindowController(QObject* parent)
    : QObject(parent)
{
}

WindowController::~WindowController()
{
    if (window_) {
        window_->setWindowController(nullptr);
        delete window_.data();
    }
}

Window* WindowController::window()
{
    if (!window_) {
        Window* made = makeWindow();
        window_ = made;
        made->setWindowController(this);
        windowDidLoad();
    }
    return window_;
}

Window* WindowController::makeWindow()
{
    return new Window;
}

ViewController* WindowController::contentViewController()
{
    return window()->contentViewController();
}

void WindowController::setShouldCascadeWindows(bool cascade)
{
    cascade_ = cascade;
}

void WindowController::setWindowFrameAutosaveName(const QString& name)
{
    window()->setFrameAutosaveName(name);
}

void WindowController::showWindow(QObject*)
{
    Window* w = window();
    static bool first = true;
    const bool cascades = cascade_ && !w->isVisible();
    if (cascades && !first)
        cascadePoint() = w->cascadeTopLeftFromPoint(cascadePoint());
    w->makeKeyAndOrderFront(this);
    // Where the first went once shown (a centred window is centred at its shown size).
    if (cascades && std::exchange(first, false))
        cascadePoint() = w->pos();
}

void WindowController::close()
{
    if (window_)
        window_->close();
}

void WindowController::closeWithoutAsking()
{
    closeConfirmed_ = true;
    close();
    // Kept by its delegate: a later close asks again.
    if (window_ && window_->isVisible())
        closeConfirmed_ = false;
}

void WindowController::encodeRestorableState(StateCoder&) const
{
}

void WindowController::restoreState(const StateCoder&)
{
}

bool WindowController::shouldClose()
{
    if (!windowShouldClose())
        return false;
    // An edited document asks first; the window closes again once the answer allows it.
    if (document_ && document_->isDocumentEdited() && !closeConfirmed_
        && document_->windowControllers().size() == 1) {
        QPointer<WindowController> self(this);
        document_->canCloseDocument([self](bool shouldClose) {
            if (self && shouldClose && self->window_) {
                self->closeConfirmed_ = true;
                self->window_->close();
            }
        });
        return false;
    }
    return true;
}

void WindowController::windowClosed()
{
    emit windowWillClose();
    // A document's window takes the document's controller away with it.
    if (document_)
        document_->removeWindowController(this);
}

} // namespace platform
