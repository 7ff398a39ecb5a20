#pragma once

#include "platform/ui/StateCoder.h"
#include "platform/ui/WindowController.h"

#include <QString>
#include <functional>

namespace platform {
class Window;
}

// The inspector panel: floats above the document windows, keeps its frame under its own
// name and comes back at the next launch, at most once per process.
class InspectorWindowController : public platform::WindowController {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("Inspector Window");
    // The window's identifier, the only one restoration accepts.
    static inline const QString restorationIdentifier = QStringLiteral("Inspector");
    static inline const QString restorationClassName = QStringLiteral("InspectorWindowController");
    // The scene of the panel's content.
    static inline const QString contentSceneIdentifier = QStringLiteral("InspectorViewController");

    using platform::WindowController::WindowController;
    static InspectorWindowController* instantiate();

    static void registerRestorationClass();
    // Makes the panel for the identifier when it is the inspector's and none has been
    // restored yet; the completion hears the window, or none.
    static void restoreWindowWithIdentifier(const QString& identifier, const platform::StateCoder& state,
                                            const std::function<void(platform::Window*)>& completion);

protected:
    platform::Window* makeWindow() override;
    void windowDidLoad() override;
};
