#include "app/InspectorWindowController.h"

#include "app/AppDelegate.h"
#include "app/StoryboardIdentifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRestoration.h"

InspectorWindowController* InspectorWindowController::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<InspectorWindowController>(StoryboardIdentifiers::inspectorWindowController);
}

platform::Window* InspectorWindowController::makeWindow()
{
    auto* window = new platform::Window;
    window->setIdentifier(restorationIdentifier);
    window->setWindowTitle(platform::localized("Inspector"));
    window->setFloatingPanel(true);
    window->setStandardButtonHidden(platform::Window::StandardButton::Miniaturize, true);
    window->setStandardButtonHidden(platform::Window::StandardButton::Zoom, true);
    platform::Storyboard storyboard = platform::Storyboard::storyboardWithName(QStringLiteral("Main"));
    if (platform::Storyboard::hasScene(contentSceneIdentifier))
        window->setContentViewController(storyboard.instantiate<platform::ViewController>(contentSceneIdentifier));
    window->resize(window->sizeHint().expandedTo(QSize(320, 200)));
    return window;
}

void InspectorWindowController::windowDidLoad()
{
    platform::Window* panel = window();
    panel->setRestorable(true);
    panel->setRestorationClass(restorationClassName);
    setWindowFrameAutosaveName(frameAutosaveName);
}

void InspectorWindowController::registerRestorationClass()
{
    platform::windowRestoration::registerRestorationClass(
        restorationClassName, [](const QString& identifier, const platform::StateCoder& state,
                                 std::function<void(platform::Window*)> completion) {
            restoreWindowWithIdentifier(identifier, state, completion);
        });
}

void InspectorWindowController::restoreWindowWithIdentifier(const QString& identifier, const platform::StateCoder&,
                                                            const std::function<void(platform::Window*)>& completion)
{
    auto* delegate = qobject_cast<AppDelegate*>(platform::Application::shared().delegateObject());
    if (!delegate || identifier != restorationIdentifier || delegate->restoredInspectorWindowController) {
        completion(nullptr);
        return;
    }
    InspectorWindowController* controller = instantiate();
    platform::Window* panel = controller->window();
    // Kept until the process ends, also after the panel closes.
    controller->setParent(delegate);
    delegate->restoredInspectorWindowController = controller;
    if (panel) {
        panel->show();
        panel->raise();
    }
    completion(panel);
}
