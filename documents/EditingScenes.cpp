/*
 * Registers the editing scenes and segues: the export popover, the export sheet and the inspector,
 * each scene built by a factory. The inspector window's restoration class is registered as well.
 */
#include "documents/EditingScenes.h"

#include "app/InspectorWindowController.h"
#include "documents/CustomPopoverSegue.h"
#include "documents/ExportPopupViewController.h"
#include "documents/ExportViewController.h"
#include "documents/InspectorViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/ui/Storyboard.h"

namespace {
// One factory per controller type. Calling view() loads the view, so each controller comes back
// ready to show.
template <class Controller>
void registerViewScene(const QString& identifier)
{
    platform::Storyboard::registerScene(identifier, [] {
        auto* controller = new Controller;
        controller->view();
        return controller;
    });
}
} // namespace

void registerEditingScenes()
{
    using platform::Storyboard;
    registerViewScene<ExportPopupViewController>(ExportPopupViewController::sceneIdentifier);
    registerViewScene<ExportViewController>(ExportViewController::sceneIdentifier);
    registerViewScene<InspectorViewController>(InspectorViewController::sceneIdentifier);
    // The popover segue is custom and made by CustomPopoverSegue::make. The sheet segue below uses
    // the storyboard's own sheet kind, so it needs no factory.
    Storyboard::registerSegue(SegueIdentifiers::showExportPopover, ExportPopupViewController::sceneIdentifier,
                              Storyboard::SegueKind::Custom, &CustomPopoverSegue::make);
    Storyboard::registerSegue(SegueIdentifiers::showExportSheet, ExportViewController::sceneIdentifier,
                              Storyboard::SegueKind::Sheet);
    InspectorWindowController::registerRestorationClass();
}
