#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

// The names of the four looks, as the preferences store them.
inline const QString NSAppearanceNameAqua = QStringLiteral("NSAppearanceNameAqua");
inline const QString NSAppearanceNameDarkAqua = QStringLiteral("NSAppearanceNameDarkAqua");
inline const QString NSAppearanceNameVibrantDark = QStringLiteral("NSAppearanceNameVibrantDark");
inline const QString NSAppearanceNameVibrantLight = QStringLiteral("NSAppearanceNameVibrantLight");

// One named look: its palette and the label colours the custom controls draw with.
class Appearance {
public:
    // The appearance of that name; none for a name that is not one of the four.
    static std::optional<Appearance> named(const QString& name);
    static Appearance aqua() { return Appearance(NSAppearanceNameAqua); }
    static Appearance darkAqua() { return Appearance(NSAppearanceNameDarkAqua); }

    QString name() const { return name_; }
    bool isDark() const;
    bool isVibrant() const;

    // The listed name that fits this look best: its own name when listed, else a listed
    // name of the same lightness (vibrant before plain); empty when none fits.
    QString bestMatchFromAppearancesWithNames(const QStringList& names) const;

    QPalette palette() const;
    QColor labelColor() const;
    QColor secondaryLabelColor() const;
    // The two ends of the visual-effect view's vertical gradient.
    QColor backgroundTopColor() const;
    QColor backgroundBottomColor() const;

    bool operator==(const Appearance& other) const { return name_ == other.name_; }

private:
    explicit Appearance(QString name) : name_(std::move(name)) {}
    QString name_;
};

// The desktop's light or dark choice: the appearance portal's "color-scheme" when it gives
// one, else the lightness of the platform theme's palette. Main thread.
class SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString effectiveAppearanceName READ effectiveAppearanceName NOTIFY effectiveAppearanceChanged)

public:
    // The portal's values of "color-scheme".
    enum class ColorScheme : uint { noPreference = 0, preferDark = 1, preferLight = 2 };

    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString colorSchemeKey = QStringLiteral("color-scheme");

    static SystemAppearance& shared();

    // Reads and then follows the portal on that bus, in place of any bus followed before.
    // The answer arrives on a later turn of the event loop; until then, and whenever the
    // portal is missing or states no preference, the palette decides.
    void observePortal(const QDBusConnection& bus);
    // The same for the bus connect() answers, connected on a worker (it may wait for the
    // bus); the palette decides meanwhile, and a later observe wins over it.
    void observePortalMeanwhile(std::function<QDBusConnection()> connect);

    // Aqua or dark aqua.
    Appearance effectiveAppearance() const;
    QString effectiveAppearanceName() const { return effectiveAppearance().name(); }
    // The portal's last answer; none before it answered or when it cannot.
    std::optional<ColorScheme> portalColorScheme() const { return portalScheme_; }

signals:
    void effectiveAppearanceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QDBusMessage& message);

private:
    SystemAppearance();
    static QDBusPendingCall startPortalRead(const QDBusConnection& bus, bool readOne);
    void awaitPortalRead(const QDBusPendingCall& read, bool readOne);
    void subscribe(QDBusConnection bus);
    void unsubscribe(QDBusConnection bus);
    void followPortal(const QDBusConnection& bus, const QDBusPendingCall& read);
    void unfollowPortal();
    void takePortalValue(const QVariant& value);
    void reevaluate();
    bool computeDark() const;

    std::optional<QDBusConnection> bus_;
    std::optional<ColorScheme> portalScheme_;
    quint64 generation_ = 0; // answers for a bus followed before are dropped
    bool dark_ = false;
};

// Per-widget appearance. A window or a view may carry a name of its own; a view without
// one takes its parent's; a window without one follows the system. Main thread.

// Gives the widget that appearance (its palette included) and tells its views; the empty
// name, or one not among the four, removes the widget's own appearance.
void setAppearance(QWidget* widget, const QString& name);
// The widget's own appearance name; empty when it follows its parent or the system.
QString appearanceName(const QWidget* widget);
// The appearance the widget shows: its own, its nearest ancestor's, else the system's.
Appearance effectiveAppearance(const QWidget* widget);

// Sent to a widget and to every view inside it when the appearance they show may have changed.
QEvent::Type appearanceChangeEventType();

// Makes every top-level window follow the system's look (its palette changing with it),
// unless it is given an appearance of its own, and follows the portal on the session bus.
// Called once at start-up.
void installAppearanceSupport();

// Tells when the effective appearance of one widget changes, whatever the cause: its own
// name, an ancestor's, the system's, or a new parent.
class AppearanceObserver : public QObject {
    Q_OBJECT
public:
    // The widget's observer, made on first use and owned by the widget.
    static AppearanceObserver* of(QWidget* widget);

    Appearance effectiveAppearance() const;

signals:
    void effectiveAppearanceChanged(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppearanceObserver(QWidget* widget);
    QPointer<QWidget> widget_;
    QString last_;
};

} // namespace platform
