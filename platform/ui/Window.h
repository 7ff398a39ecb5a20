#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "platform/ui/ViewController.h"

class QLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace platform {

class TitleBar;
class TitlebarAccessoryViewController;
class ViewController;
class WindowController;

// A top-level window with a title bar drawn by the program: title shown or hidden,
// transparent over a full-size content view, standard buttons that can be hidden, and
// accessory views at its trailing end. Moving and resizing go through the window system
// (startSystemMove/startSystemResize), so they work on Wayland as on X11.
class Window : public QWidget {
    Q_OBJECT
public:
    enum class StandardButton { Close, Miniaturize, Zoom };

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    WindowController* windowController() const { return controller_; }
    void setWindowController(WindowController* controller) { controller_ = controller; }
    static WindowController* controllerOf(const QWidget* window);

    ViewController* contentViewController() const { return content_; }
    void setContentViewController(ViewController* controller);
    // The area below (or, with a full-size content view, under) the title bar.
    QWidget* contentView() const;

    // Restoration: a window with an identifier is saved and brought back at the next launch.
    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    bool isRestorable() const { return restorable_; }
    void setRestorable(bool restorable) { restorable_ = restorable; }
    // A class name registered for restoration: at launch it is asked to make the window.
    QString restorationClass() const { return restorationClass_; }
    void setRestorationClass(const QString& name) { restorationClass_ = name; }
    // Asks for the restorable state to be saved again soon.
    void invalidateRestorableState();

    // Whether it can be the application's main window (panels cannot).
    bool canBecomeMain() const { return canBecomeMain_; }
    void setCanBecomeMain(bool value) { canBecomeMain_ = value; }
    // A floating panel stays above the main windows (the inspector).
    void setFloatingPanel(bool floating);

    void setTitleVisible(bool visible);
    bool isTitleVisible() const;
    // An edited document's window marks its title in the title bar, as desktop editors do.
    void setDocumentEdited(bool edited);
    bool isDocumentEdited() const { return documentEdited_; }
    void setTitlebarAppearsTransparent(bool transparent);
    bool titlebarAppearsTransparent() const { return transparentTitlebar_; }
    // The content goes under the title bar too.
    void setFullSizeContentView(bool fullSize);
    bool hasFullSizeContentView() const { return fullSizeContent_; }
    void setStandardButtonHidden(StandardButton button, bool hidden);
    bool isStandardButtonHidden(StandardButton button) const;
    // The text shown in the title bar: the window title.
    TitleBar* titleBar() const { return titleBar_; }
    int titleBarHeight() const;

    QList<TitlebarAccessoryViewController*> titlebarAccessoryViewControllers() const;
    void addTitlebarAccessoryViewController(TitlebarAccessoryViewController* controller);
    void removeTitlebarAccessoryViewControllerAtIndex(int index);

    // The program's one main menu, behind a button in this window's title bar.
    void setMenuShown(bool shown);
    QToolButton* menuButton() const { return menuButton_; }
    // A strip along the bottom of the window (the touch bar's stand-in).
    void setBottomStrip(QWidget* strip);
    QWidget* bottomStrip() const { return bottomStrip_; }

    void makeKeyAndOrderFront(QObject* sender = nullptr);
    void orderOut(QObject* sender = nullptr);
    // A little above the middle of the screen. Before the window shows, again as it shows,
    // at the size its content gives it then, unless it was moved meanwhile.
    void center();
    // Places the window down and right of the given top-left point; answers the next point.
    QPoint cascadeTopLeftFromPoint(QPoint topLeft);
    // A stored frame (any numbers, as read back) fitted onto the available area of the
    // screen it lies on, or of the primary screen when it lies on none.
    void setStoredFrame(double x, double y, double width, double height);
    // Shrinks and moves the window so that it lies within its screen's available area.
    void fitOnScreen();
    static QRect fittedFrame(double x, double y, double width, double height, const QRect& area);
    // Saves and restores the frame in the user defaults under the name.
    void setFrameAutosaveName(const QString& name);
    QString frameAutosaveName() const { return autosaveName_; }
    Q_INVOKABLE void performClose(QObject* sender = nullptr);
    Q_INVOKABLE void performMiniaturize(QObject* sender = nullptr);
    Q_INVOKABLE void performZoom(QObject* sender = nullptr);
    Q_INVOKABLE bool validateMenuItem(QAction* item);

signals:
    void willClose();
    void frameChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void saveFrame();
    void layoutTitleBar();
    void showTitle();

    QPointer<WindowController> controller_;
    QPointer<ViewController> content_;
    QString identifier_;
    QString restorationClass_;
    QString autosaveName_;
    bool restorable_ = false;
    bool canBecomeMain_ = true;
    bool transparentTitlebar_ = false;
    bool fullSizeContent_ = false;
    bool documentEdited_ = false;
    std::optional<QPoint> centeredAt_; // where center() put the window not shown yet
    TitleBar* titleBar_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QWidget* body_ = nullptr; // holds the content view
    QWidget* bottomStrip_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QList<QPointer<TitlebarAccessoryViewController>> accessories_;
};

// The title bar: buttons, the title, accessories; a press and drag moves the window.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(Window* window);
    QLabel* titleLabel() const { return title_; }
    QToolButton* button(Window::StandardButton which) const;
    QHBoxLayout* accessoryLayout() const { return accessories_; }
    void setTransparent(bool transparent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Window* window_;
    QPoint dragOffset_;
    bool dragging_ = false;
    QLabel* title_;
    QToolButton* close_;
    QToolButton* miniaturize_;
    QToolButton* zoom_;
    QHBoxLayout* accessories_;
    bool transparent_ = false;
};

} // namespace platform
