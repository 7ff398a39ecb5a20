/*
 * Makes the inspector panel's window: a floating panel titled "Inspector" with the miniaturize and
 * zoom buttons hidden. Its identifier is the restoration identifier, and its content comes from
 * the "Main" storyboard's content scene when that scene exists.
 */
#include "app/InspectorWindowController.h"

#include "app/StoryboardIdentifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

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
    // expandedTo raises each dimension separately. A size hint of 280×240 gives 320×240.
    window->resize(window->sizeHint().expandedTo(QSize(320, 200)));
    return window;
}
