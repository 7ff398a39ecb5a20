#include "platform/ui/Appearance.h"
#include "platform/ui/VisualEffectView.h"

#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

using namespace platform;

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
    EXPECT_FALSE(Appearance::named(QString()));
    EXPECT_FALSE(Appearance::named("NSAppearanceNameVibrant"));
    EXPECT_EQ(Appearance::aqua().bestMatchFromAppearancesWithNames({NSAppearanceNameDarkAqua}), QString());
    EXPECT_NE(Appearance::named(NSAppearanceNameVibrantDark)->palette(), Appearance::darkAqua().palette());
}

TEST(Appearance, WindowsAndViewsCarryTheirOwnOrInherit)
{
    QWidget window;
    auto* effectView = new VisualEffectView(&window);
    auto* inner = new QWidget(effectView);
    QSignalSpy windowChanges(AppearanceObserver::of(&window), &AppearanceObserver::effectiveAppearanceChanged);
    QSignalSpy innerChanges(AppearanceObserver::of(inner), &AppearanceObserver::effectiveAppearanceChanged);
    const Appearance system = SystemAppearance::shared().effectiveAppearance();
    EXPECT_EQ(effectiveAppearance(inner), system);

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
    setAppearance(effectView, "no such look");
    EXPECT_EQ(appearanceName(effectView), QString());
    EXPECT_EQ(effectiveAppearance(inner).name(), NSAppearanceNameVibrantDark);

    setAppearance(&window, QString());
    EXPECT_EQ(effectiveAppearance(inner), system);
    EXPECT_EQ(window.palette(), system.palette());
}

TEST(Appearance, OnceInstalledEveryNewWindowFollowsTheSystem)
{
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

// The desktop's settings portal as far as the appearance goes, served on its own
// connection to the test's bus.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    bool hasReadOne = true;

public slots:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message)
    {
        if (!hasReadOne) {
            message.setDelayedReply(true);
            connection().send(message.createErrorReply(QDBusError::UnknownMethod, "No such method"));
            return {};
        }
        return value(nameSpace, key);
    }
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        return QDBusVariant(QVariant::fromValue(value(nameSpace, key)));
    }

public:
    QDBusConnection connection() const { return QDBusConnection(connectionName); }
    QString connectionName;

    void change(uint newScheme)
    {
        scheme = newScheme;
        QDBusMessage signal = QDBusMessage::createSignal(SystemAppearance::portalPath, SystemAppearance::settingsInterface,
                                                         "SettingChanged");
        signal << SystemAppearance::appearanceNamespace << SystemAppearance::colorSchemeKey
               << QVariant::fromValue(QDBusVariant(scheme));
        connection().send(signal);
    }

private:
    QDBusVariant value(const QString& nameSpace, const QString& key) const
    {
        if (nameSpace == SystemAppearance::appearanceNamespace && key == SystemAppearance::colorSchemeKey)
            return QDBusVariant(scheme);
        return QDBusVariant(QString());
    }
};

// A private session bus for one test, with the fake portal on it and a client connection
// the system appearance follows.
class PortalBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A session bus that activates nothing: a real portal must not answer in the fake's place.
        ASSERT_TRUE(configDir.isValid());
        QFile config(configDir.filePath("session.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + QDir::tempPath().toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();
        daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted()) << "dbus-daemon is needed";
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        portal.connectionName = "wendle-fake-portal";
        QDBusConnection portalBus = QDBusConnection::connectToBus(address, portal.connectionName);
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(portalBus.registerObject(SystemAppearance::portalPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(SystemAppearance::portalService));
        client = QDBusConnection::connectToBus(address, "wendle-appearance-client");
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override
    {
        SystemAppearance::shared().observePortal(QDBusConnection("wendle-no-bus"));
        QDBusConnection::disconnectFromBus("wendle-appearance-client");
        QDBusConnection::disconnectFromBus(portal.connectionName);
        daemon.kill();
        daemon.waitForFinished();
    }
    bool followsPortal(SystemAppearance::ColorScheme scheme)
    {
        return testing_support::runUntil([&] { return SystemAppearance::shared().portalColorScheme() == scheme; });
    }

    QTemporaryDir configDir;
    QProcess daemon;
    QString address;
    FakePortal portal;
    QDBusConnection client{QString()};
};

} // namespace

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

    portal.scheme = 1;
    system.observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
    EXPECT_EQ(system.effectiveAppearanceName(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(effectiveAppearance(view).name(), NSAppearanceNameDarkAqua);
    EXPECT_EQ(following.palette(), Appearance::darkAqua().palette());
    EXPECT_EQ(otherFollowing.palette(), Appearance::darkAqua().palette());

    QSignalSpy systemChanges(&system, &SystemAppearance::effectiveAppearanceChanged);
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

TEST_F(PortalBus, OlderPortalsAnswerThroughRead)
{
    portal.hasReadOne = false;
    portal.scheme = 1;
    SystemAppearance::shared().observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::preferDark));
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), NSAppearanceNameDarkAqua);
}

TEST_F(PortalBus, WithoutAPortalOrAPreferenceThePaletteDecides)
{
    const bool paletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    const QString fromPalette = paletteDark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua;

    portal.scheme = 0;
    SystemAppearance::shared().observePortal(client);
    ASSERT_TRUE(followsPortal(SystemAppearance::ColorScheme::noPreference));
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), fromPalette);

    QDBusConnection(portal.connectionName).unregisterService(SystemAppearance::portalService);
    SystemAppearance::shared().observePortal(client);
    testing_support::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(SystemAppearance::shared().portalColorScheme(), std::nullopt);
    EXPECT_EQ(SystemAppearance::shared().effectiveAppearanceName(), fromPalette);
}

#include "AppearanceTest.moc"
