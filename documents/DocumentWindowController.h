#pragma once

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

#include <QPointer>

class PlayerViewController;

// The window controller of every document window: placement, the appearance preference,
// the title-bar accessory with the playlist button, the touch bar, and the player's saved
// state.
class DocumentWindowController : public platform::WindowController {
    Q_OBJECT
public:
    explicit DocumentWindowController(QObject* parent = nullptr);
    ~DocumentWindowController() override;
    static DocumentWindowController* instantiate();

    bool centerNewWindows() const { return centerNewWindows_; }
    platform::TitlebarAccessoryViewController* titlebarAccessoryViewController() const
    {
        return titlebarAccessoryViewController_;
    }
    PlayerViewController* playerViewController() const;

    // The window's touch bar, shown along its bottom while the setting asks for it. The
    // controller owns it; another bar given here replaces it (and the strip showing it).
    platform::TouchBar* touchBar() const { return touchBar_; }
    void setTouchBar(platform::TouchBar* touchBar);
    // The bar the window comes with: play/pause, the times around a position slider and the
    // volume in a popover.
    static platform::TouchBar* makeTouchBar(QObject* parent);

    void encodeRestorableState(platform::StateCoder& coder) const override;
    void restoreState(const platform::StateCoder& coder) override;

protected:
    platform::Window* makeWindow() override;
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAppearancePreference();
    void installTitlebarAccessory();
    // The strip showing the bar at the window's foot, in place of the one it had.
    void installTouchBarStrip(platform::Window* window);

    bool centerNewWindows_;
    QPointer<platform::TitlebarAccessoryViewController> titlebarAccessoryViewController_;
    QPointer<platform::TouchBar> touchBar_;
    platform::UserDefaults::ObserverId appearanceObserver_ = 0;
};

// The title-bar accessory of a document window: the playlist button.
class PlaylistAccessoryViewController : public platform::TitlebarAccessoryViewController {
    Q_OBJECT
public:
    using platform::TitlebarAccessoryViewController::TitlebarAccessoryViewController;

protected:
    QWidget* loadView() override;
};

namespace titlebarAccessory {
// A new title-bar accessory from its scene.
platform::TitlebarAccessoryViewController* instantiate();
}
