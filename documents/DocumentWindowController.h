#pragma once

#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

// The window controller of every document window.
class DocumentWindowController : public platform::WindowController {
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
    static DocumentWindowController* instantiate();
};

namespace titlebarAccessory {
// A new title-bar accessory from its scene.
platform::TitlebarAccessoryViewController* instantiate();
}
