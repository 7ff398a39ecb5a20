/*
 * Pins the literal strings behind the preference keys, segue identifiers and restorable-state
 * keys, the channel values of the shared colours, and how the standard user defaults store the
 * appearance and tell an observer of its key.
 */
#include "engine/AppDefinitions.h"

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

TEST(AppDefinitions, EveryPreferenceKeyEqualsItsMembersName)
{
    // Each pair holds the name the member is expected to read as, and the loop also checks none of
    // them equals the appearance key.
    const std::pair<const char*, QString> keys[] = {
        {"showWelcomeWindowAtLaunch", UserDefaultKeys::showWelcomeWindowAtLaunch},
        {"centerNewWindows", UserDefaultKeys::centerNewWindows},
        {"equalizerManualPresetData", UserDefaultKeys::equalizerManualPresetData},
        {"equalizerPresetIndex", UserDefaultKeys::equalizerPresetIndex},
        {"equalizerUserPresetsData", UserDefaultKeys::equalizerUserPresetsData},
        {"autoPlayOnOpen", UserDefaultKeys::autoPlayOnOpen},
        {"firstLaunch", UserDefaultKeys::firstLaunch},
        {"addToItunes", UserDefaultKeys::addToItunes},
        {"equalizerActive", UserDefaultKeys::equalizerActive},
    };
    for (const auto& [name, key] : keys) {
        EXPECT_EQ(key, QString::fromLatin1(name));
        EXPECT_NE(key, platform::UserDefaults::appearanceKey);
    }
}

TEST(AppDefinitions, SegueAndRestorationKeys)
{
    EXPECT_EQ(SegueIdentifiers::showWelcomeWindow, "showWelcomeWindow");
    EXPECT_EQ(SegueIdentifiers::showExportPopover, "showExportPopover");
    EXPECT_EQ(SegueIdentifiers::showExportSheet, "showExportSheet");
    EXPECT_EQ(SegueIdentifiers::showInspector, "showInspector");
    EXPECT_EQ(SegueIdentifiers::showEqualizer, "showEqualizer");
    EXPECT_EQ(RestorableStateKeys::volume, "volume");
    EXPECT_EQ(RestorableStateKeys::lastCurrentTime, "lastCurrentTime");
    EXPECT_EQ(RestorableStateKeys::loop, "loop");
}

TEST(AppDefinitions, Colors)
{
    // The divisor is 256, not 255: 31/255 and 31/256 differ by about 5e-4, more than the 1e-4
    // tolerance, so only the /256 values pass.
    EXPECT_NEAR(Colors::background.redF(), 31.0 / 256, 1e-4);
    EXPECT_NEAR(Colors::background.greenF(), 31.0 / 256, 1e-4);
    EXPECT_NEAR(Colors::background.blueF(), 36.0 / 256, 1e-4);
    EXPECT_EQ(Colors::white, QColor(Qt::white));
    EXPECT_NEAR(Colors::highlight.redF(), 0.169, 1e-4);
    EXPECT_NEAR(Colors::highlight.greenF(), 0.525, 1e-4);
    EXPECT_NEAR(Colors::highlight.blueF(), 0.973, 1e-4);
    EXPECT_EQ(Colors::highlight.alphaF(), 1.0f);
}

TEST(AppDefinitions, StandardAppearanceStartsEmptyAndNotifiesObservers)
{
    auto& defaults = platform::UserDefaults::standard();
    // Reset before and after, so the appearance starts empty here and later tests do not inherit
    // the value set below.
    defaults.resetForTesting();
    EXPECT_EQ(defaults.appearance(), QString());
    int told = 0;
    // The observer is keyed by the plain string "appearance"; one set must call it exactly once.
    defaults.addObserver("appearance", [&] { ++told; });
    defaults.setAppearance("NSAppearanceNameVibrantLight");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(defaults.appearance(), "NSAppearanceNameVibrantLight");
    defaults.resetForTesting();
}

} // namespace
