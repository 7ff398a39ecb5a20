#pragma once

#include "app/AppDelegate.h"
#include "platform/ui/Application.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowRestoration.h"

#include <QString>
#include <functional>

// A window that keeps its frame under its own name and comes back at the next launch, at
// most once per process; the controller restored for it stays in a field of the
// application's delegate. The inspector and the equalizer are the two; each names its
// frame autosave name, its identifier, its restoration class and its delegate field.
template <class Derived>
class RestoredPanelController : public platform::WindowController {
public:
    using platform::WindowController::WindowController;

    static void registerRestorationClass()
    {
        platform::windowRestoration::registerRestorationClass(
            Derived::restorationClassName, [](const QString& identifier, const platform::StateCoder& state,
                                              std::function<void(platform::Window*)> completion) {
                restoreWindowWithIdentifier(identifier, state, completion);
            });
    }

    // Makes the window when the identifier is exactly the accepted one and none was
    // restored in this process; the completion hears the window, or none.
    static void restoreWindowWithIdentifier(const QString& identifier, const platform::StateCoder&,
                                            const std::function<void(platform::Window*)>& completion)
    {
        auto* delegate = qobject_cast<AppDelegate*>(platform::Application::shared().delegateObject());
        if (!delegate || identifier != Derived::restorationIdentifier || delegate->*Derived::restoredField) {
            completion(nullptr);
            return;
        }
        Derived* controller = Derived::instantiate();
        platform::Window* window = controller->window();
        // Kept until the process ends, also after the window closes.
        controller->setParent(delegate);
        delegate->*Derived::restoredField = controller;
        if (window) {
            window->show();
            window->raise();
        }
        completion(window);
    }

protected:
    void windowDidLoad() override
    {
        window()->setRestorable(true);
        window()->setRestorationClass(Derived::restorationClassName);
        setWindowFrameAutosaveName(Derived::frameAutosaveName);
    }
};
