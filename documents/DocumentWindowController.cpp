#include "documents/DocumentWindowController.h"

#include "app/StoryboardIdentifiers.h"
#include "platform/ui/Storyboard.h"

DocumentWindowController* DocumentWindowController::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<DocumentWindowController>(StoryboardIdentifiers::documentWindowController);
}

platform::TitlebarAccessoryViewController* titlebarAccessory::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<platform::TitlebarAccessoryViewController>(StoryboardIdentifiers::titlebarAccessoryViewController);
}
