/*
 * Tests how a player window's appearance follows both the appearance stored in UserDefaults and
 * the colour scheme a fake desktop portal reports on a private D-Bus session. The fixture starts
 * that bus. systemIs sets or switches the portal's scheme and waits until SystemAppearance reports
 * it, openPlayer opens a fixture file, and lookOf reads what the window shows for comparison with
 * systemLook. Together the cases cover these rules: the standard Aqua choice follows every switch,
 * and vibrant choices ignore the system. Any other stored name takes the system's look once, when
 * the window opens, and a first answer that arrives after the window opened still counts.
 */
#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/Window.h"
#include "tests/support/FakeAppearancePortal.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::SystemAppearance;

namespace {

// Portal scheme values, cast to SystemAppearance::ColorScheme when the fixture waits for them.
constexpr uint dark = testing_support::FakeAppearancePortal::dark;
constexpr uint light = testing_support::FakeAppearancePortal::light;

// Player windows on a private session bus whose portal the test switches between light and dark.
class PlayerAppearance : public player_testing::PlayerDocumentTest {
protected:
    void SetUp() override
    {
        PlayerDocumentTest::SetUp();
        // The base setup runs first, so preferences and manual-rendering engines are in place
        // before the bus starts. A non-empty string is the reason the bus failed, and it stops the
        // test.
        const QString failure = bus_.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // The system takes that scheme from the portal: at first, or as a switch while windows are open.
    void systemIs(uint scheme, bool first = false)
    {
        if (first) {
            // The scheme is set before observing starts, so it is the portal's first answer rather
            // than a switch.
            portal_.scheme = scheme;
            SystemAppearance::shared().observePortal(client_);
        } else {
            portal_.change(scheme);
        }
        // Returns only once SystemAppearance reports the scheme, so the window has had the chance
        // to react before the test reads it.
        ASSERT_TRUE(testing_support::runUntil([&] {
            return SystemAppearance::shared().portalColorScheme() == SystemAppearance::ColorScheme(scheme);
        }));
    }

    static PlayerViewController* openPlayer()
    {
        PlayerViewController* controller = nullptr;
        // The controller is read right after the call, so it stays null unless the callback has
        // already run with a Document.
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(testing_support::fixture(QStringLiteral("playlist-a.flac"))), true,
            [&](platform::Document* document, bool, const platform::Error*) {
                if (auto* opened = qobject_cast<Document*>(document))
                    controller = opened->playerViewController();
            });
        return controller;
    }

    // What the window shows: its own appearance, the content's, and the playlist's backgrounds.
    struct Look {
        QString window, content;
        QColor scrollView, table;
        // Defaulted equality compares all four fields. PrintTo lets a failed comparison show the
        // names and background colours.
        bool operator==(const Look&) const = default;
        friend void PrintTo(const Look& look, std::ostream* os)
        {
            *os << "window " << look.window.toStdString() << ", content " << look.content.toStdString() << ", backgrounds "
                << look.scrollView.name().toStdString() << " and " << look.table.name().toStdString();
        }
    };
    static Look lookOf(PlayerViewController* controller)
    {
        // The window's and the visual effect view's appearance names, and the Base colour of the
        // playlist scroll view and of the table's viewport.
        return {platform::appearanceName(controller->viewWindow()), platform::appearanceName(controller->visualEffectView),
                controller->playlistScrollView->palette().color(QPalette::Base),
                controller->playlistTableView->viewport()->palette().color(QPalette::Base)};
    }
    static Look systemLook(const QString& window, const QString& content)
    {
        // Only DarkAqua and VibrantDark count as dark. For example, systemLook(VibrantLight,
        // VibrantLight) expects white for both backgrounds.
        const bool isDark = content == platform::NSAppearanceNameDarkAqua || content == platform::NSAppearanceNameVibrantDark;
        const QColor background = isDark ? Colors::background : Colors::white;
        return {window, content, background, background};
    }

    testing_support::PrivatePortalBus bus_;
    // These references are bound after bus_, since members are initialised in declaration order.
    testing_support::FakeAppearancePortal& portal_ = bus_.portal;
    QDBusConnection& client_ = bus_.client;
};

} // namespace

TEST_F(PlayerAppearance, TheStandardAppearanceFollowsEverySystemSwitch)
{
    using namespace platform;
    UserDefaults::standard().setAppearance(NSAppearanceNameAqua);
    systemIs(dark, true);
    PlayerViewController* controller = openPlayer();
    ASSERT_TRUE(controller);
    // Aqua is stored but the system answers dark, so the window, its content and the time slider
    // all resolve to DarkAqua.
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua));
    EXPECT_EQ(effectiveAppearance(controller->viewWindow()).name(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(effectiveAppearance(controller->timeSlider).name(), NSAppearanceNameDarkAqua);

    systemIs(light);
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameAqua, NSAppearanceNameAqua));
    EXPECT_EQ(effectiveAppearance(controller->playPauseButton).name(), NSAppearanceNameAqua);
    systemIs(dark);
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua));
}

TEST_F(PlayerAppearance, AVibrantChoiceIgnoresTheSystem)
{
    using namespace platform;
    systemIs(light, true);
    for (const QString& vibrant : {NSAppearanceNameVibrantDark, NSAppearanceNameVibrantLight}) {
        SCOPED_TRACE(vibrant.toStdString());
        UserDefaults::standard().setAppearance(vibrant);
        PlayerViewController* controller = openPlayer();
        ASSERT_TRUE(controller);
        // The window's own controller gives it the look; the content takes it too.
        EXPECT_EQ(lookOf(controller), systemLook(vibrant, vibrant));
        EXPECT_EQ(effectiveAppearance(controller->timeSlider).name(), vibrant);
        // Two system switches pass, and the vibrant look is unchanged.
        systemIs(dark);
        systemIs(light);
        EXPECT_EQ(lookOf(controller), systemLook(vibrant, vibrant));
        // Closing each window keeps the next vibrant case from finding the previous document.
        closeAll();
    }

    // Changing the choice in an open window: vibrant to vibrant, then back to the standard one.
    UserDefaults::standard().setAppearance(NSAppearanceNameVibrantLight);
    PlayerViewController* controller = openPlayer();
    ASSERT_TRUE(controller);
    UserDefaults::standard().setAppearance(NSAppearanceNameVibrantDark);
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameVibrantDark, NSAppearanceNameVibrantDark));
    systemIs(dark);
    UserDefaults::standard().setAppearance(NSAppearanceNameAqua);
    // Back to Aqua while the system is dark, the window takes DarkAqua rather than plain Aqua.
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua));
    systemIs(light);
    EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameAqua, NSAppearanceNameAqua));
}

TEST_F(PlayerAppearance, AnyOtherStoredNameTakesTheSystemLookOnce)
{
    using namespace platform;
    for (const QString& stored : {QString(), NSAppearanceNameDarkAqua, QStringLiteral("NSAppearanceNameGraphite")}) {
        SCOPED_TRACE(stored.toStdString());
        // The preference is stored before the portal's first answer, for an empty name, DarkAqua,
        // and a name the player does not know.
        UserDefaults::standard().setAppearance(stored);
        systemIs(dark, true);
        PlayerViewController* controller = openPlayer();
        ASSERT_TRUE(controller);
        // The window as a whole keeps the look it opened with.
        EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua));
        systemIs(light);
        // The switch to light leaves the window dark.
        EXPECT_EQ(lookOf(controller), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua));
        closeAll();
    }
}

TEST_F(PlayerAppearance, TheSystemsFirstAnswerCountsWhenItComesAfterTheWindow)
{
    using namespace platform;
    struct Case {
        QString stored;
        Look afterAnswer;
    };
    const Case cases[] = {
        {QString(), systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua)},
        {NSAppearanceNameAqua, systemLook(NSAppearanceNameDarkAqua, NSAppearanceNameDarkAqua)},
        {NSAppearanceNameVibrantLight, systemLook(NSAppearanceNameVibrantLight, NSAppearanceNameVibrantLight)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        UserDefaults::standard().setAppearance(c.stored);
        // The portal is asked; its answer is read on a later turn, after the window has opened.
        portal_.scheme = dark;
        // Observing begins without waiting, so the window opens before the dark answer has been
        // read.
        SystemAppearance::shared().observePortal(client_);
        PlayerViewController* controller = openPlayer();
        ASSERT_TRUE(controller);
        ASSERT_TRUE(testing_support::runUntil(
            [] { return SystemAppearance::shared().portalColorScheme() == SystemAppearance::ColorScheme(dark); }));
        // Empty and Aqua take DarkAqua once the answer arrives, while VibrantLight keeps its own
        // look.
        EXPECT_EQ(lookOf(controller), c.afterAnswer);
        // Later answers are switches: only the standard appearance follows them.
        systemIs(light);
        // Only Aqua follows the switch to light. The others keep the look they had after the first
        // answer.
        EXPECT_EQ(lookOf(controller), c.stored == NSAppearanceNameAqua
                                          ? systemLook(NSAppearanceNameAqua, NSAppearanceNameAqua)
                                          : c.afterAnswer);
        closeAll();
        // Back to the guess before the next case asks again.
        SystemAppearance::shared().observePortal(QDBusConnection(QStringLiteral("wendle-no-bus")));
    }
}

