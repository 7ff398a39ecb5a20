/*
 * Makes the document window's scenes and the Document class known to the interface layer. Each
 * scene factory builds its controller and loads its window or view before handing it back. The
 * document controller is given a factory that makes new Document objects.
 */
#include "documents/DocumentScenes.h"

#include "app/StoryboardIdentifiers.h"
#include "documents/Document.h"
#include "documents/DocumentWindowController.h"
#include "documents/EditingScenes.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Storyboard.h"

void registerDocumentScenes()
{
    registerEditingScenes();
    platform::Storyboard::registerScene(StoryboardIdentifiers::documentWindowController, [] {
        auto* controller = new DocumentWindowController;
        // Asked for here, the window is made before the storyboard hands the controller out.
        controller->window();
        return controller;
    });
    platform::Storyboard::registerScene(StoryboardIdentifiers::titlebarAccessoryViewController, [] {
        auto* controller = new PlaylistAccessoryViewController;
        controller->view();
        return controller;
    });
    platform::DocumentController::shared().setDocumentFactory([] { return new Document; });
}
