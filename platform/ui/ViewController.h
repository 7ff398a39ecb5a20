#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace platform {

class Popover;
class Segue;
class Window;
class WindowController;

enum class RectEdge { MinX, MinY, MaxX, MaxY }; // MinY is the top, as on screen
enum class PopoverBehavior { ApplicationDefined, Transient, Semitransient };

// Owns one view (a widget) made from its scene. The view is made on first use; then
// viewDidLoad runs once. Appearing and disappearing follow the view's show and hide.
class ViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* representedObject READ representedObject WRITE setRepresentedObject NOTIFY representedObjectChanged)
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // Made on first use (loadView, then viewDidLoad).
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // The controller that owns the widget (or the nearest ancestor widget that has one).
    static ViewController* controllerOf(const QWidget* widget);

    QObject* representedObject() const { return representedObject_; }
    virtual void setRepresentedObject(QObject* object);

    // The scene's identifier this controller was made from; empty when made by code.
    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }

    ViewController* parentViewController() const;
    ViewController* presentingViewController() const { return presenting_; }
    QList<ViewController*> presentedViewControllers() const;
    // The window that shows the view, if any.
    Window* viewWindow() const;
    WindowController* windowController() const;

    // Presentations. The presented controller's view goes into a sheet on this view's
    // window, or a popover anchored to a rectangle of a view, or a window of its own.
    void presentAsSheet(ViewController* controller);
    Popover* present(ViewController* controller, QRect positioningRect, QWidget* ofView, RectEdge preferredEdge,
                     PopoverBehavior behavior);
    void presentAsModalWindow(ViewController* controller);
    void dismissViewController(ViewController* controller);
    // Dismisses this controller from its presenter.
    Q_INVOKABLE void dismissController(QObject* sender = nullptr);
    // Escape in the sheet or panel popover that shows this controller; the default
    // dismisses it.
    virtual void cancelOperation(QObject* sender);

    // Segues: the registry's segue of that identifier, from this controller.
    void performSegue(const QString& identifier, QObject* sender);
    virtual bool shouldPerformSegue(const QString& identifier, QObject* sender);
    virtual void prepareForSegue(Segue& segue, QObject* sender);

signals:
    void representedObjectChanged();
    void viewAppeared();
    void viewDisappeared();

protected:
    // Makes the view; the default makes an empty widget. Scenes override it with their form.
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Popover;
    void attach(QWidget* view);
    void presentationEnded(ViewController* controller);

    QPointer<QWidget> view_;
    QPointer<QObject> representedObject_;
    QString identifier_;
    QPointer<ViewController> presenting_;
    QList<QPointer<ViewController>> presented_;
    QPointer<QWidget> presentationContainer_; // the sheet, popover or window around this view
    bool appeared_ = false;
};

// The view of a title-bar accessory, laid out at the trailing end of the title bar.
class TitlebarAccessoryViewController : public ViewController {
    Q_OBJECT
public:
    enum class LayoutAttribute { Leading, Trailing };
    using ViewController::ViewController;
    LayoutAttribute layoutAttribute() const { return layout_; }
    void setLayoutAttribute(LayoutAttribute attribute) { layout_ = attribute; }

private:
    LayoutAttribute layout_ = LayoutAttribute::Trailing;
};

} // namespace platform
