#include "documents/DocumentScenes.h"

#include "app/StoryboardIdentifiers.h"
#include "documents/DocumentWindowController.h"
#include "platform/ui/Storyboard.h"

void registerDocumentScenes()
{
    platform::Storyboard::registerScene(StoryboardIdentifiers::documentWindowController, [] {
        auto* controller = new DocumentWindowController;
        controller->window();
        return controller;
    });
    platform::Storyboard::registerScene(StoryboardIdentifiers::titlebarAccessoryViewController, [] {
        auto* controller = new platform::TitlebarAccessoryViewController;
        controller->view();
        return controller;
    });
}
