/*
 * Makes a controller's view on first use, tags it so any widget can find its controller, and turns
 * the view's show and hide into appear and disappear callbacks. Presenting puts another
 * controller's view in a sheet, a popover or a modal dialog. Each of these records the presenter
 * in the child's presenting_, the container in its presentationContainer_, and the child in the
 * presenter's presented_ list. presentationEnded clears all three when the container is destroyed,
 * when the popover closes, or when dismissViewController is called. A dismissal from inside goes
 * from cancelOperation through dismissController to the presenter.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/CaptionAccessibility.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QDialog>
#include <QEvent>
#include <QVBoxLayout>

namespace platform {

namespace {
// Dynamic property on the view that holds its controller; controllerOf reads it while walking up
// the parent chain.
const char* const controllerProperty = "platform.viewController";

// A presented controller nobody owns lives as long as what presents it.
void adopt(ViewController* controller, QObject* container)
{
    if (!controller->parent())
        controller->setParent(container);
}
// A sheet leaves Escape (and any other cancel) to the controller it shows, which decides
// whether that closes it.
class Sheet : public QDialog {
public:
    Sheet(QWidget* parent, ViewController* controller)
        : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint)
        , controller_(controller)
    {
    }
    void dismiss()
    {
        // Set before close, because QDialog's close handling goes through reject; without the
        // flag, closing would ask the controller again instead of closing.
        dismissing_ = true;
        close();
    }
    // Escape reaches reject. Unless dismiss started the close, the controller decides through
    // cancelOperation, whose default leads back to dismissViewController and then to dismiss.
    void reject() override
    {
        if (dismissing_ || !controller_)
            QDialog::reject();
        else
            controller_->cancelOperation(this);
    }

private:
    // A QPointer, so if the controller is deleted first, reject falls back to a plain reject.
    QPointer<ViewController> controller_;
    bool dismissing_ = false;
};
} // namespace

ViewController::ViewController(QObject* parent)
    : QObject(parent)
{
}

ViewController::~ViewController()
{
    // The view goes with its controller, unless a window or a container already owns it.
    if (view_ && !view_->parent())
        delete view_.data();
}

QWidget* ViewController::view()
{
    if (!view_) {
        // Captions are named and the view is attached before viewDidLoad, so overrides there can
        // rely on the property and the event filter. view_ is a QPointer, so a view deleted
        // elsewhere is made again on the next call.
        QWidget* made = loadView();
        nameItemViewsByTheirCaptions(made);
        attach(made);
        viewDidLoad();
    }
    return view_;
}

QWidget* ViewController::loadView()
{
    return new QWidget;
}

void ViewController::attach(QWidget* view)
{
    view_ = view;
    view->setProperty(controllerProperty, QVariant::fromValue<QObject*>(this));
    // This filter is how eventFilter sees the view's Show and Hide events.
    view->installEventFilter(this);
}

ViewController* ViewController::controllerOf(const QWidget* widget)
{
    // Starts at the widget itself and goes up through parent widgets; the first tagged widget
    // wins, so a nested controller's view shadows the outer one.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* controller = qobject_cast<ViewController*>(w->property(controllerProperty).value<QObject*>()))
            return controller;
    return nullptr;
}

void ViewController::setRepresentedObject(QObject* object)
{
    if (representedObject_ == object)
        return;
    representedObject_ = object;
    emit representedObjectChanged();
}

ViewController* ViewController::parentViewController() const
{
    if (!view_)
        return nullptr;
    // Starts from the view's parent widget, because starting at the view would find this
    // controller itself.
    return view_->parentWidget() ? controllerOf(view_->parentWidget()) : nullptr;
}

QList<ViewController*> ViewController::presentedViewControllers() const
{
    QList<ViewController*> list;
    // presented_ holds QPointers; controllers deleted elsewhere have gone null and are skipped.
    for (const auto& controller : presented_)
        if (controller)
            list.append(controller);
    return list;
}

Window* ViewController::viewWindow() const
{
    return view_ ? qobject_cast<Window*>(view_->window()) : nullptr;
}

WindowController* ViewController::windowController() const
{
    return view_ ? Window::controllerOf(view_->window()) : nullptr;
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_) {
        // appeared_ pairs the callbacks: repeated Show events with no Hide between them fire
        // nothing, and neither does a Hide before any Show.
        if (event->type() == QEvent::Show && !appeared_) {
            appeared_ = true;
            viewWillAppear();
            viewDidAppear();
            emit viewAppeared();
        } else if (event->type() == QEvent::Hide && appeared_) {
            appeared_ = false;
            viewWillDisappear();
            viewDidDisappear();
            emit viewDisappeared();
        }
    }
    // The filter only watches; it never consumes the event.
    return QObject::eventFilter(watched, event);
}

void ViewController::presentAsSheet(ViewController* controller)
{
    // Calling view() here makes this controller's view if it was not loaded yet.
    QWidget* parentWindow = view()->window();
    auto* sheet = new Sheet(parentWindow, controller);
    // Read by a screen reader by its content's title, as a popover is.
    sheet->setWindowTitle(controller->view()->windowTitle());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("sheet"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    // Only a controller with no parent gets the sheet as its parent; with WA_DeleteOnClose it then
    // dies with the sheet.
    adopt(controller, sheet);
    controller->presenting_ = this;
    controller->presentationContainer_ = sheet;
    presented_.append(controller);
    // The QPointer skips a controller that was already deleted; passing this as the context ends
    // the connection if the presenter goes first.
    connect(sheet, &QObject::destroyed, this, [this, c = QPointer<ViewController>(controller)] {
        if (c) {
            presentationEnded(c);
        }
    });
    sheet->adjustSize();
    // Attached under the title bar, centred on the window.
    int top = 0;
    if (auto* window = qobject_cast<Window*>(parentWindow))
        top = window->titleBarHeight();
    // Centres the sheet on the window's width. Its top is the title bar height for a Window and 0
    // otherwise, mapped to global coordinates because the sheet is a top-level widget.
    const QPoint origin = parentWindow->mapToGlobal(QPoint((parentWindow->width() - sheet->width()) / 2, top));
    sheet->move(origin);
    sheet->show();
}

Popover* ViewController::present(ViewController* controller, QRect positioningRect, QWidget* ofView,
                                 RectEdge preferredEdge, PopoverBehavior behavior)
{
    // The popover is parented to the presenter, not to the presented controller.
    auto* popover = new Popover(this);
    popover->setBehavior(behavior);
    popover->setContentViewController(controller);
    controller->presenting_ = this;
    presented_.append(controller);
    connect(popover, &Popover::didClose, this, [this, popover, c = QPointer<ViewController>(controller)] {
        if (c)
            presentationEnded(c);
        // deleteLater, because the popover is still emitting didClose when this runs.
        popover->deleteLater();
    });
    popover->show(positioningRect, ofView, preferredEdge);
    // The panel is read only after show, and adopt also comes after show.
    controller->presentationContainer_ = popover->panel();
    adopt(controller, popover);
    return popover;
}

void ViewController::presentAsModalWindow(ViewController* controller)
{
    auto* dialog = new QDialog(view()->window());
    dialog->setWindowTitle(controller->view()->windowTitle());
    // Unlike the window-modal sheet, this dialog blocks every window of the application.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    adopt(controller, dialog);
    controller->presenting_ = this;
    controller->presentationContainer_ = dialog;
    presented_.append(controller);
    connect(dialog, &QObject::destroyed, this, [this, c = QPointer<ViewController>(controller)] {
        if (c)
            presentationEnded(c);
    });
    dialog->show();
}

void ViewController::dismissViewController(ViewController* controller)
{
    if (!controller || !presented_.contains(controller))
        return;
    // Copied first, because presentationEnded nulls the controller's container field.
    QPointer<QWidget> container = controller->presentationContainer_;
    presentationEnded(controller);
    if (container) {
        // A Sheet is closed through dismiss so that its reject really closes; a plain close would
        // call cancelOperation again and loop back here.
        if (auto* sheet = dynamic_cast<Sheet*>(container.data()))
            sheet->dismiss();
        else
            container->close();
        // Deleted later in every case, which also covers containers that do not delete themselves
        // when closed.
        container->deleteLater();
    }
}

void ViewController::cancelOperation(QObject* sender)
{
    dismissController(sender);
}

void ViewController::dismissController(QObject*)
{
    // A controller that nobody presented closes the window its view is in instead.
    if (presenting_)
        presenting_->dismissViewController(this);
    else if (QWidget* w = view_ ? view_->window() : nullptr)
        w->close();
}

void ViewController::presentationEnded(ViewController* controller)
{
    presented_.removeAll(controller);
    // Also drops presented entries whose QPointers have gone null.
    presented_.removeAll(nullptr);
    // presenting_ is cleared only when this controller was the presenter.
    if (controller->presenting_ == this)
        controller->presenting_ = nullptr;
    controller->presentationContainer_ = nullptr;
}

void ViewController::performSegue(const QString& identifier, QObject* sender)
{
    Storyboard::performSegue(identifier, this, sender);
}

bool ViewController::shouldPerformSegue(const QString&, QObject*)
{
    return true;
}

void ViewController::prepareForSegue(Segue&, QObject*)
{
}

} // namespace platform
