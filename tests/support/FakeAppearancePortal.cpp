/*
 * Runs a fake desktop settings portal on a private D-Bus session bus for appearance tests.
 * PrivatePortalBus::start writes a bus configuration, starts dbus-daemon, reads the address it
 * prints, registers the fake portal on one named connection and opens a separate client
 * connection; it returns an empty string on success and a reason otherwise. The portal answers the
 * color-scheme key with its current scheme, can act as if ReadOne does not exist, and signals
 * SettingChanged when told to change. The destructor points the shared SystemAppearance at an
 * unconnected name before dropping both connections and killing the daemon.
 */
#include "tests/support/FakeAppearancePortal.h"

#include <QDBusError>
#include <QDir>
#include <QFile>

namespace testing_support {

using platform::SystemAppearance;

namespace {
const QString clientConnectionName = QStringLiteral("wendle-appearance-client");
const QString portalConnectionName = QStringLiteral("wendle-fake-portal");
} // namespace

void FakeAppearancePortal::change(uint newScheme)
{
    // The scheme is stored before the signal is sent, so a read prompted by the signal sees the
    // new value.
    scheme = newScheme;
    QDBusMessage signal = QDBusMessage::createSignal(SystemAppearance::portalPath, SystemAppearance::settingsInterface,
                                                     QStringLiteral("SettingChanged"));
    signal << SystemAppearance::appearanceNamespace << SystemAppearance::colorSchemeKey
           << QVariant::fromValue(QDBusVariant(scheme));
    connection().send(signal);
}

QDBusVariant FakeAppearancePortal::ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message)
{
    if (!hasReadOne) {
        // A delayed reply stops Qt from sending the empty return value, so the client gets only
        // the UnknownMethod error, as from a portal without this method.
        message.setDelayedReply(true);
        connection().send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        return {};
    }
    return value(nameSpace, key);
}

QDBusVariant FakeAppearancePortal::Read(const QString& nameSpace, const QString& key)
{
    // Unlike ReadOne, Read wraps the value in one more variant.
    return QDBusVariant(QVariant::fromValue(value(nameSpace, key)));
}

QDBusVariant FakeAppearancePortal::value(const QString& nameSpace, const QString& key) const
{
    if (nameSpace == SystemAppearance::appearanceNamespace && key == SystemAppearance::colorSchemeKey)
        return QDBusVariant(scheme);
    // Any other namespace or key answers with an empty string.
    return QDBusVariant(QString());
}

QString PrivatePortalBus::start()
{
    if (!configDir_.isValid())
        return QStringLiteral("no scratch folder");
    QFile config(configDir_.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the bus configuration");
    // The bus listens on a socket in the temp folder and lets any connection own any name and send
    // anywhere, so the fake portal can claim the portal service name.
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
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted())
        return QStringLiteral("dbus-daemon is needed");
    // Set as soon as the process runs, so the destructor kills it even if a later step fails.
    started_ = true;
    // Waits up to ten seconds for the address line.
    if (!daemon_.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon told no address");
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
    portal.connectionName = portalConnectionName;
    // Portal and client use separately named connections so they are distinct peers on the bus;
    // the destructor disconnects them by these names.
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, portal.connectionName);
    if (!portalBus.isConnected())
        return QStringLiteral("the portal cannot connect");
    if (!portalBus.registerObject(SystemAppearance::portalPath, &portal, QDBusConnection::ExportAllSlots)
        || !portalBus.registerService(SystemAppearance::portalService))
        return QStringLiteral("the portal cannot register");
    client = QDBusConnection::connectToBus(address, clientConnectionName);
    if (!client.isConnected())
        return QStringLiteral("the client cannot connect");
    return {};
}

PrivatePortalBus::~PrivatePortalBus()
{
    // Whatever follows the bus must let go before it goes.
    SystemAppearance::shared().observePortal(QDBusConnection(QStringLiteral("wendle-no-bus")));
    // Connections are dropped before the daemon is killed.
    QDBusConnection::disconnectFromBus(clientConnectionName);
    QDBusConnection::disconnectFromBus(portalConnectionName);
    if (started_) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

} // namespace testing_support
