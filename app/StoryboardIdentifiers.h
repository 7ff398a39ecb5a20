#pragma once

#include <QString>

// The scenes of the storyboard "Main" that code makes by identifier.
struct StoryboardIdentifiers {
    static inline const QString welcomeWindowController = QStringLiteral("Welcome Window Controller");
    static inline const QString inspectorWindowController = QStringLiteral("InspectorWindowController");
    static inline const QString equalizerWindowController = QStringLiteral("EqualizerWindowController");
    static inline const QString saveEqualizerPresetViewController = QStringLiteral("SaveEqualizerPresetViewController");
    static inline const QString manageEqualizerPresetsViewController = QStringLiteral("ManageEqualizerPresetsViewController");
    static inline const QString documentWindowController = QStringLiteral("Document Window Controller");
    static inline const QString titlebarAccessoryViewController = QStringLiteral("TitlebarAccessoryViewController");
    // Scenes that only segues open.
    static inline const QString preferencesWindowController = QStringLiteral("PreferencesWindowController");
    static inline const QString aboutWindowController = QStringLiteral("AboutWindowController");
};

// The segues of the main menu that have no identifier of the system's own.
struct MenuSegueIdentifiers {
    static inline const QString showPreferences = QStringLiteral("showPreferences");
    static inline const QString showAbout = QStringLiteral("showAbout");
};
