/*
 * Checks the appearance model: the four names, which looks are dark or vibrant, how each maps onto
 * the two system looks, and the palettes they give. A widget gets a look through setAppearance.
 * The look in effect is the widget's own, else the one set on a widget above it, else the system
 * look, and AppearanceObserver signals whenever that changes. The PortalBus tests run
 * SystemAppearance against a fake desktop portal on a private D-Bus. There, scheme 1 gives the
 * dark system look, 2 the light one, and 0 or a missing portal leaves the choice to the
 * application palette.
 */
#include "platform/ui/Appearance.h"
#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/VisualEffectView.h"

#include "tests/support/FakeAppearancePortal.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

using namespace platform;

// Each vibrant look matches the system look of the same darkness, and each of the four matches a
// list holding only its own name. A dark look needs a window colour below lightness 128 and text
// above it, and in every look the secondary label is more transparent than the label.
TEST(Appearance, TheFourNamesAndTheirLooks)
{
    EXPECT_EQ(NSAppearanceNameVibrantDark, "NSAppearanceNameVibrantDark");
    EXPECT_EQ(NSAppearanceNameVibrantLight, "NSAppearanceNameVibrantLight");
    EXPECT_EQ(NSAppearanceNameAqua, "NSAppearanceNameAqua");
    EXPECT_EQ(NSAppearanceNameDarkAqua, "NSAppearanceNameDarkAqua");

    const QStringList system = {NSAppearanceNameAqua, NSAppearanceNameDarkAqua};
    const struct {
        QString name;
        bool dark, vibrant;
        QString systemMatch;
    } cases[] = {
        {NSAppearanceNameAqua, false, false, NSAppearanceNameAqua},
        {NSAppearanceNameDarkAqua, true, false, NSAppearanceNameDarkAqua},
        {NSAppearanceNameVibrantDark, true, true, NSAppearanceNameDarkAqua},
        {NSAppearanceNameVibrantLight, false, true, NSAppearanceNameAqua},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto appearance = Appearance::named(c.name);
        ASSERT_TRUE(appearance);
        EXPECT_EQ(appearance->isDark(), c.dark);
        EXPECT_EQ(appearance->isVibrant(), c.vibrant);
        EXPECT_EQ(appearance->bestMatchFromAppearancesWithNames(system), c.systemMatch);
        EXPECT_EQ(appearance->bestMatchFromAppearancesWithNames({c.name}), c.name);
        const QPalette palette = appearance->palette();
        EXPECT_EQ(palette.color(QPalette::Window).lightness() < 128, c.dark);
        EXPECT_EQ(palette.color(QPalette::WindowText).lightness() > 128, c.dark);
        EXPECT_EQ(appearance->labelColor().lightness() > 128, c.dark);
        EXPECT_LT(appearance->secondaryLabelColor().alpha(), appearance->labelColor().alpha());
    }
    // Neither an empty name nor a partial one gives an appearance.
    EXPECT_FALSE(Appearance::named(QString()));
    EXPECT_FALSE(Appearance::named("NSAppearanceNameVibrant"));
    // With no acceptable name in the list, the match is an empty string.
    EXPECT_EQ(Appearance::aqua().bestMatchFromAppearancesWithNames({NSAppearanceNameDarkAqua}), QString());
    EXPECT_NE(Appearance::named(NSAppearanceNameVibrantDark)->palette(), Appearance::darkAqua().palette());
}

// Builds window, then VisualEffectView, then inner, and follows the effective look down this tree
// as looks are set and removed, counting change signals on the window and on inner.
TEST(Appearance, WindowsAndViewsCarryTheirOwnOrInherit)
{
    QWidget window;
    auto* effectView = new VisualEffectView(&window);
    auto* inner = new QWidget(effectView);
    QSignalSpy windowChanges(AppearanceObserver::of(&window), &AppearanceObserver::effectiveAppearanceChanged);
    QSignalSpy innerChanges(AppearanceObserver::of(inner), &AppearanceObserver::effectiveAppearanceChanged);
    const Appearance system = SystemAppearance::shared().effectiveAppearance();
    EXPECT_EQ(effectiveAppearance(inner), system);

    // The effect view has no look of its own, so the window's look reaches inner through it. The
    // window and inner each get exactly one change, and the window's palette becomes that look's
    // palette.
    setAppearance(&window, NSAppearanceNameVibrantDark);
    EXPECT_EQ(appearanceName(&window), NSAppearanceNameVibrantDark);
    EXPECT_EQ(effectiveAppearance(inner).name(), NSAppearanceNameVibrantDark);
    EXPECT_EQ(window.palette(), Appearance::named(NSAppearanceNameVibrantDark)->palette());
    EXPECT_EQ(inner->palette().color(QPalette::Window), window.palette().color(QPalette::Window));
    EXPECT_EQ(windowChanges.count(), 1);
    EXPECT_EQ(innerChanges.count(), 1);
    EXPECT_EQ(innerChanges.at(0).at(0).toString(), NSAppearanceNameVibrantDark);

    // A view's own appearance wins over the window's, for it and what it holds.
    setAppearance(effectView, NSAppearanceNameVibrantLight);
    EXPECT_EQ(effectiveAppearance(inner).name(), NSAppearanceNameVibrantLight);
    EXPECT_EQ(effectiveAppearance(&window).name(), NSAppearanceNameVibrantDark);
    EXPECT_EQ(innerChanges.count(), 2);
    EXPECT_EQ(windowChanges.count(), 1);

    // Setting the same again tells nobody; an unknown name removes the view's own.
    setAppearance(effectView, NSAppearanceNameVibrantLight);
    EXPECT_EQ(innerChanges.count(), 2);
    // Once the unknown name clears the view's own look, inner falls back to the window's
    // VibrantDark.
    setAppearance(effectView, "no such look");
    EXPECT_EQ(appearanceName(effectView), QString());
    EXPECT_EQ(effectiveAppearance(inner).name(), NSAppearanceNameVibrantDark);

    // An empty name clears the window's look as well, returning the whole tree to the system
    // appearance and palette.
    setAppearance(&window, QString());
    EXPECT_EQ(effectiveAppearance(inner), system);
    EXPECT_EQ(window.palette(), system.palette());
}

TEST(Appearance, OnceInstalledEveryNewWindowFollowsTheSystem)
{
    // After installAppearanceSupport, a shown window with no look of its own takes the system
    // palette.
    installAppearanceSupport();
    QWidget window;
    window.show();
    const Appearance system = SystemAppearance::shared().effectiveAppearance();
    EXPECT_EQ(window.palette(), system.palette());
    EXPECT_EQ(effectiveAppearance(&window), system);

    // A window's own look, once given, stays through later polishing.
    QWidget vibrant;
    setAppearance(&vibrant, NSAppearanceNameVibrantDark);
    vibrant.show();
    EXPECT_EQ(vibrant.palette(), Appearance::named(NSAppearanceNameVibrantDark)->palette());
}

namespace {

using FakePortal = testing_support::FakeAppearancePortal;

class PortalBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // bus.start returns an empty string on success and otherwise a message, which is printed
        // when SetUp stops.
        const QString failure = bus.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    bool followsPortal(SystemAppearance::ColorScheme scheme)
    {
        // Spins the event loop until SystemAppearance reports this scheme from the portal, within
        // runUntil's own time limit. Tests ASSERT on the result.
        return testing_support::runUntil([&] { return SystemAppearance::shared().portalColorScheme() == scheme; });
    }

    // Must stay declared before portal and client, since those references are initialised from it.
    testing_support::PrivatePortalBus bus;
    FakePortal& portal = bus.portal;
    QDBusConnection& client = bus.client;
};

} // namespace

// Both following windows switch palette on each portal change, with one system signal and one
// change on the child view. The window set to VibrantLight gets no signal at all.
TEST_F(PortalBus, APortalChangeReachesEveryOpenWindowAtOnce)
{
    SystemAppearance& system = SystemAppearance::shared();
    QWidget following, otherFollowing, vibrant;
    setAppearance(&following, QString());
    setAppearance(&otherFollowing, QString());
    setAppearance(&vibrant, NSAppearanceNameVibrantLight);
    auto* view = new QWidget(&following);
    following.show();
    otherFollowing.show();
    QSignalSpy viewChanges(AppearanceObserver::of(view), &AppearanceObserver::effectiveAppearanceChanged);
    QSignalSpy vibrantChanges(AppearanceObserver::of(&vibrant), &AppearanceObserver::effectiveAppearanceChanged);

    // Setting the scheme before observing makes the first read already give dark.
    portal.scheme = 1;
    system.observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
    EXPECT_EQ(system.effectiveAppearanceName(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(effectiveAppearance(view).name(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(following.palette(), Appearance::darkAqua().palette());
    EXPECT_EQ(otherFollowing.palette(), Appearance::darkAqua().palette());

    QSignalSpy systemChanges(&system, &SystemAppearance::effectiveAppearanceChanged);
    // The count is taken as a difference, since observing may already have sent changes to the
    // view.
    const qsizetype viewChangesBefore = viewChanges.count();
    portal.change(2);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferLight));
    EXPECT_EQ(systemChanges.count(), 1);
    EXPECT_EQ(viewChanges.count(), viewChangesBefore + 1);
    EXPECT_EQ(viewChanges.last().at(0).toString(), NSAppearanceNameAqua);
    EXPECT_EQ(following.palette(), Appearance::aqua().palette());
    EXPECT_EQ(otherFollowing.palette(), Appearance::aqua().palette());
    // A window with a look of its own keeps it.
    EXPECT_EQ(effectiveAppearance(&vibrant).name(), NSAppearanceNameVibrantLight);
    EXPECT_EQ(vibrantChanges.count(), 0);

    portal.change(1);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
    EXPECT_EQ(effectiveAppearance(view).name(), NSAppearanceNameDarkAqua);
}

// The bus is connected on a worker: the interface's thread goes on while the connection
// waits, the answer and later changes arrive as from a bus connected on it, and a bus
// observed meanwhile wins over the slow one.
TEST_F(PortalBus, ABusConnectedMeanwhileNeverHoldsTheInterface)
{
    SystemAppearance& system = SystemAppearance::shared();
    portal.scheme = 1;
    for (const bool overtaken : {false, true}) {
        SCOPED_TRACE(overtaken ? "overtaken" : "followed");
        QSemaphore connecting;
        // The connect function blocks on the semaphore, holding the worker inside the connection.
        // Meanwhile the main thread checks that no scheme is known yet and, in one pass, observes
        // another bus.
        system.observePortalMeanwhile([&] {
            connecting.acquire();
            return client;
        });
        EXPECT_EQ(system.portalColorScheme(), std::nullopt);
        // In the overtaken pass, a second connection is observed while the worker still waits.
        // After release, the slow bus's answer and later changes must be ignored.
        if (overtaken)
            system.observePortal(QDBusConnection(QStringLiteral("wendle-no-bus")));
        connecting.release();
        if (!overtaken) {
            ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
            EXPECT_EQ(system.effectiveAppearanceName(), NSAppearanceNameDarkAqua);
            portal.change(2);
            ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferLight));
            // Restores scheme 1 so the overtaken pass starts from the same portal state.
            portal.scheme = 1;
            continue;
        }
        // The worker's hand-over has come and gone once a later turn has run.
        ASSERT_TRUE(backgroundThreads::waitForAll(std::chrono::seconds(10)));
        bool turned = false;
        mainQueue::async([&] { turned = true; });
        ASSERT_TRUE(testing_support::runUntil([&] { return turned; }));
        // The portal change gets 200 ms and must not count, because the bus observed last is not
        // the one the fake portal answers on.
        portal.change(2);
        testing_support::runFor(std::chrono::milliseconds(200));
        EXPECT_EQ(system.portalColorScheme(), std::nullopt) << "the overtaken bus still counts";
    }
}

TEST_F(PortalBus, OlderPortalsAnswerThroughRead)
{
    // With hasReadOne false, the fake portal answers only through Read, and the dark scheme must
    // still come through.
    portal.hasReadOne = false;
    portal.scheme = 1;
    SystemAppearance::shared().observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), NSAppearanceNameDarkAqua);
}

TEST_F(PortalBus, WithoutAPortalOrAPreferenceThePaletteDecides)
{
    // The expected look is dark exactly when the application palette's window colour is below
    // lightness 128.
    const bool paletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    const QString fromPalette = paletteDark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua;

    portal.scheme = 0;
    SystemAppearance::shared().observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::noPreference));
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), fromPalette);

    // Unregistering on the portal's own named connection removes its service from the bus. The
    // next observe then finds no portal: after 200 ms the scheme is unknown and the palette still
    // decides.
    QDBusConnection(portal.connectionName).unregisterService(SystemAppearance::portalService);
    SystemAppearance::shared().observePortal(client);
    testing_support::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(SystemAppearance::shared().portalColorScheme(), std::nullopt);
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), fromPalette);
}

