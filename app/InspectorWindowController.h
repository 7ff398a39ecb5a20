#pragma once

#include "app/RestoredPanels.h"

#include <QString>

// The inspector panel: floats above the document windows.
class InspectorWindowController : public RestoredPanelController<InspectorWindowController> {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("Inspector Window");
    // The window's identifier, the only one restoration accepts.
    static inline const QString restorationIdentifier = QStringLiteral("Inspector");
    static inline const QString restorationClassName = QStringLiteral("InspectorWindowController");
    static constexpr auto restoredField = &AppDelegate::restoredInspectorWindowController;
    // The scene of the panel's content.
    static inline const QString contentSceneIdentifier = QStringLiteral("InspectorViewController");

    using RestoredPanelController::RestoredPanelController;
    static InspectorWindowController* instantiate();

protected:
    platform::Window* makeWindow() override;
};
