#pragma once

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

#include <QPointer>

class PlayerViewController;

// The window controller of every document window: placement, the appearance preference,
// the title-bar accessory with the playlist button, and the player's saved state.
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

    void encodeRestorableState(platform::StateCoder& coder) const override;
    void restoreState(const platform::StateCoder& coder) override;

protected:
    platform::Window* makeWindow() override;
    void windowDidLoad() override;

private:
    void applyAppearancePreference();
    void installTitlebarAccessory();

    bool centerNewWindows_;
    QPointer<platform::TitlebarAccessoryViewController> titlebarAccessoryViewController_;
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
