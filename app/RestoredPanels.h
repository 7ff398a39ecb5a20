#pragma once

#include "app/AppDelegate.h"
#include "platform/ui/Application.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowRestoration.h"

#include <QString>
#include <functional>

// The inspector and the equalizer come back at the next launch the same way; each keeps
// the controller restored for it in a field of the application's delegate.
namespace restoredPanels {

// What windowDidLoad sets: restoration through the controller's class, the frame kept
// under its own name.
inline void makeRestorable(platform::WindowController& controller, const QString& restorationClass,
                           const QString& frameAutosaveName)
{
    controller.window()->setRestorable(true);
    controller.window()->setRestorationClass(restorationClass);
    controller.setWindowFrameAutosaveName(frameAutosaveName);
}

// Makes the window when the identifier is exactly the accepted one and none was restored
// in this process; the completion hears the window, or none.
template <class Controller>
void restore(const QString& identifier, const QString& accepted, Controller* AppDelegate::*restored,
             const std::function<void(platform::Window*)>& completion)
{
    auto* delegate = qobject_cast<AppDelegate*>(platform::Application::shared().delegateObject());
    if (!delegate || identifier != accepted || delegate->*restored) {
        completion(nullptr);
        return;
    }
    Controller* controller = Controller::instantiate();
    platform::Window* window = controller->window();
    // Kept until the process ends, also after the window closes.
    controller->setParent(delegate);
    delegate->*restored = controller;
    if (window) {
        window->show();
        window->raise();
    }
    completion(window);
}

template <class Controller>
void registerRestorationClass()
{
    platform::windowRestoration::registerRestorationClass(
        Controller::restorationClassName, [](const QString& identifier, const platform::StateCoder& state,
                                             std::function<void(platform::Window*)> completion) {
            Controller::restoreWindowWithIdentifier(identifier, state, completion);
        });
}

} // namespace restoredPanels
