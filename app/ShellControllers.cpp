#include "app/ShellControllers.h"

#include "app/StoryboardIdentifiers.h"
#include "platform/ui/Storyboard.h"

namespace {
platform::Storyboard mainStoryboard()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"));
}
} // namespace

WelcomeWindowController* WelcomeWindowController::instantiate()
{
    return mainStoryboard().instantiate<WelcomeWindowController>(StoryboardIdentifiers::welcomeWindowController);
}

EqualizerWindowController* EqualizerWindowController::instantiate()
{
    return mainStoryboard().instantiate<EqualizerWindowController>(StoryboardIdentifiers::equalizerWindowController);
}

SaveEqualizerPresetViewController* SaveEqualizerPresetViewController::instantiate()
{
    return mainStoryboard().instantiate<SaveEqualizerPresetViewController>(
        StoryboardIdentifiers::saveEqualizerPresetViewController);
}

ManageEqualizerPresetsViewController* ManageEqualizerPresetsViewController::instantiate()
{
    return mainStoryboard().instantiate<ManageEqualizerPresetsViewController>(
        StoryboardIdentifiers::manageEqualizerPresetsViewController);
}
