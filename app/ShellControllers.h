#pragma once

#include "app/EqualizerPresetDialogs.h"
#include "app/InspectorWindowController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

// The shell's window and popover controllers made by code, each from its scene.

// Styles the welcome window: no title, a transparent title bar over the content, only the
// close button, centred.
class WelcomeWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
    static WelcomeWindowController* instantiate();

protected:
    platform::Window* makeWindow() override;
    void windowDidLoad() override;
};

// The equalizer window.
class EqualizerWindowController : public RestoredPanelController<EqualizerWindowController> {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("Equalizer Window");
    // The window's identifier, the only one restoration accepts.
    static inline const QString restorationIdentifier = QStringLiteral("Equalizer");
    static inline const QString restorationClassName = QStringLiteral("EqualizerWindowController");
    static constexpr auto restoredField = &AppDelegate::restoredEqualizerWindowController;

    using RestoredPanelController::RestoredPanelController;
    static EqualizerWindowController* instantiate();

protected:
    platform::Window* makeWindow() override;
};

// The windows that only segues open.
class AboutWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;

protected:
    platform::Window* makeWindow() override;
};

class PreferencesWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;

protected:
    platform::Window* makeWindow() override;
};
