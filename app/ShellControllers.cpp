#include "app/ShellControllers.h"

#include "app/AboutViewController.h"
#include "app/EqualizerViewController.h"
#include "app/PrefsViewControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "app/WelcomeViewController.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QLabel>

namespace {
platform::Storyboard mainStoryboard()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"));
}
// A window whose content is a new controller of the class, owned by the window's controller.
template <class Content>
platform::Window* windowWithContent(platform::WindowController* owner)
{
    auto* window = new platform::Window;
    window->setContentViewController(new Content(owner));
    return window;
}
// A panel serves whichever document is in front, so it never becomes main itself: the
// inspector keeps showing the front document while a panel is key.
template <class Content>
platform::Window* panelWithContent(platform::WindowController* owner)
{
    platform::Window* window = windowWithContent<Content>(owner);
    window->setCanBecomeMain(false);
    return window;
}
} // namespace

WelcomeWindowController* WelcomeWindowController::instantiate()
{
    return mainStoryboard().instantiate<WelcomeWindowController>(StoryboardIdentifiers::welcomeWindowController);
}

EqualizerWindowController* EqualizerWindowController::instantiate()
{
    return mainStoryboard().instantiate<EqualizerWindowController>(StoryboardIdentifiers::equalizerWindowController);
}

platform::Window* WelcomeWindowController::makeWindow()
{
    return windowWithContent<WelcomeViewController>(this);
}

void WelcomeWindowController::windowDidLoad()
{
    platform::WindowController::windowDidLoad();
    platform::Window* w = window();
    w->setTitlebarAppearsTransparent(true);
    w->setTitleVisible(false);
    w->setFullSizeContentView(true);
    w->setStandardButtonHidden(platform::Window::StandardButton::Miniaturize, true);
    w->setStandardButtonHidden(platform::Window::StandardButton::Zoom, true);
    // Not shown, but named: the window list and screen readers call it by its greeting.
    if (auto* content = qobject_cast<WelcomeViewController*>(w->contentViewController()); content && content->welcomeLabel)
        w->setWindowTitle(content->welcomeLabel->text());
    w->center();
}

platform::Window* EqualizerWindowController::makeWindow()
{
    platform::Window* window = panelWithContent<EqualizerViewController>(this);
    window->setIdentifier(restorationIdentifier);
    window->setWindowTitle(platform::localized("Equalizer"));
    window->resize(600, 400);
    return window;
}

platform::Window* AboutWindowController::makeWindow()
{
    platform::Window* window = panelWithContent<AboutViewController>(this);
    window->setWindowTitle(platform::localized("About Audio Wendle"));
    window->resize(560, 380);
    return window;
}

platform::Window* PreferencesWindowController::makeWindow()
{
    platform::Window* window = panelWithContent<PrefsTabViewController>(this);
    window->setWindowTitle(platform::localized("Preferences"));
    window->resize(480, 240);
    return window;
}
