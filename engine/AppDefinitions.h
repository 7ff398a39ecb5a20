/*
 * Gathers program-wide constants: settings keys, segue identifiers, keys of a window's saved
 * player state, and fixed colours. Each is one inline static member shared by every file that
 * includes this header.
 */
#pragma once

#include <QColor>
#include <QString>

// Names and values shared by the whole program. Every user refers to the member, never to
// a copy of its text.

struct UserDefaultKeys {
    // These strings are keys in the user defaults store, so changing one leaves values stored
    // under the old key unread.
    static inline const QString showWelcomeWindowAtLaunch = QStringLiteral("showWelcomeWindowAtLaunch");
    static inline const QString centerNewWindows = QStringLiteral("centerNewWindows");
    static inline const QString equalizerManualPresetData = QStringLiteral("equalizerManualPresetData");
    static inline const QString equalizerPresetIndex = QStringLiteral("equalizerPresetIndex");
    static inline const QString equalizerUserPresetsData = QStringLiteral("equalizerUserPresetsData");
    static inline const QString autoPlayOnOpen = QStringLiteral("autoPlayOnOpen");
    static inline const QString firstLaunch = QStringLiteral("firstLaunch");
    static inline const QString addToItunes = QStringLiteral("addToItunes");
    static inline const QString equalizerActive = QStringLiteral("equalizerActive");
};

struct SegueIdentifiers {
    static inline const QString showWelcomeWindow = QStringLiteral("showWelcomeWindow");
    static inline const QString showExportPopover = QStringLiteral("showExportPopover");
    static inline const QString showExportSheet = QStringLiteral("showExportSheet");
    static inline const QString showInspector = QStringLiteral("showInspector");
    static inline const QString showEqualizer = QStringLiteral("showEqualizer");
};

// Keys of a document window's saved player state.
struct RestorableStateKeys {
    // Renaming one of these keys makes previously saved window state unreadable under the new
    // name.
    static inline const QString volume = QStringLiteral("volume");
    static inline const QString lastCurrentTime = QStringLiteral("lastCurrentTime");
    static inline const QString loop = QStringLiteral("loop");
};

struct Colors {
    // The components are fractions of 256: 31/256 ≈ 0.121 for red and green and 36/256 ≈ 0.141 for
    // blue.
    static inline const QColor background = QColor::fromRgbF(31.0f / 256, 31.0f / 256, 36.0f / 256, 1.0f);
    static inline const QColor white = QColor(Qt::white);
    // On the 0–255 scale this is about 43, 134, 248.
    static inline const QColor highlight = QColor::fromRgbF(0.169f, 0.525f, 0.973f, 1.0f);
};
