#pragma once

#include "app/InspectorWindowController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

// The shell's window and popover controllers made by code, each from its scene.

class WelcomeWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
    static WelcomeWindowController* instantiate();
};

class EqualizerWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
    static EqualizerWindowController* instantiate();
};

class SaveEqualizerPresetViewController : public platform::ViewController {
    Q_OBJECT
public:
    using platform::ViewController::ViewController;
    static SaveEqualizerPresetViewController* instantiate();
};

class ManageEqualizerPresetsViewController : public platform::ViewController {
    Q_OBJECT
public:
    using platform::ViewController::ViewController;
    static ManageEqualizerPresetsViewController* instantiate();
};
