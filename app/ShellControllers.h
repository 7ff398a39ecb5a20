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

class EqualizerWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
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
