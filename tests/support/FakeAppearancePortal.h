#pragma once

#include "platform/ui/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

// The desktop's settings portal as far as the light or dark choice goes, served on its own
// connection to a test's bus.
class FakeAppearancePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static constexpr uint dark = 1;
    static constexpr uint light = 2;

    uint scheme = dark;
    // Older portals have only Read.
    bool hasReadOne = true;
    QString connectionName;

    QDBusConnection connection() const { return QDBusConnection(connectionName); }
    // Tells the followers of the bus that the scheme changed.
    void change(uint newScheme);

public slots:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message);
    QDBusVariant Read(const QString& nameSpace, const QString& key);

private:
    QDBusVariant value(const QString& nameSpace, const QString& key) const;
};

// A private session bus that activates nothing (no real portal may answer in the fake's
// place), with the fake portal on it and a client connection for the code under test.
class PrivatePortalBus {
public:
    PrivatePortalBus() = default;
    ~PrivatePortalBus();
    PrivatePortalBus(const PrivatePortalBus&) = delete;
    PrivatePortalBus& operator=(const PrivatePortalBus&) = delete;

    // Empty when the bus runs; else what went wrong.
    QString start();

    FakeAppearancePortal portal;
    QDBusConnection client{QString()};
    QString address;

private:
    QTemporaryDir configDir_;
    QProcess daemon_;
    bool started_ = false;
};

} // namespace testing_support
