/*
 * Gives widgets a light or dark look: a widget may carry an appearance name of its own, and a
 * top-level window without one follows the system. SystemAppearance decides whether the system is
 * dark from the desktop portal's colour-scheme setting, read over D-Bus and kept current by its
 * SettingChanged signal, else from the lightness of the application palette. When that answer
 * flips, reevaluate gives each following window the new palette and sends the appearance-change
 * event through each window's subtree. AppearanceObserver turns that event, or a reparenting, into
 * a signal when a widget's effective appearance name changes. installAppearanceSupport uses qApp,
 * so it needs the application object.
 */
#include "platform/ui/Appearance.h"

#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/MainQueue.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

namespace platform {

namespace {

// Dynamic properties kept on widgets: the chosen name, whether a window follows the system, and
// whether this code set the widget's palette, so that only a palette set here is ever taken back.
const char* const ownNameProperty = "wendleAppearanceName";
const char* const followsSystemProperty = "wendleFollowsSystemAppearance";
const char* const paletteSetProperty = "wendleAppearancePaletteSet";

// The colours of one appearance; top and bottom are read by backgroundTopColor and
// backgroundBottomColor.
struct Look {
    QColor window, base, alternateBase, button, text, highlight, top, bottom;
};

// Any name not matched here, Aqua or otherwise, gets the last, light look.
Look lookFor(const QString& name)
{
    if (name == NSAppearanceNameVibrantDark)
        return {QColor(31, 31, 36), QColor(24, 24, 28), QColor(36, 36, 42), QColor(52, 52, 58), QColor(255, 255, 255, 217),
                QColor(43, 134, 248), QColor(44, 44, 51), QColor(27, 27, 32)};
    if (name == NSAppearanceNameDarkAqua)
        return {QColor(40, 40, 43), QColor(30, 30, 32), QColor(44, 44, 47), QColor(62, 62, 66), QColor(255, 255, 255, 217),
                QColor(10, 110, 230), QColor(54, 54, 58), QColor(38, 38, 41)};
    if (name == NSAppearanceNameVibrantLight)
        return {QColor(246, 246, 248), QColor(255, 255, 255), QColor(244, 245, 247), QColor(255, 255, 255),
                QColor(0, 0, 0, 217), QColor(43, 134, 248), QColor(250, 250, 252), QColor(233, 234, 238)};
    return {QColor(236, 236, 236), QColor(255, 255, 255), QColor(245, 245, 245), QColor(252, 252, 252),
            QColor(0, 0, 0, 217), QColor(10, 110, 230), QColor(240, 240, 240), QColor(225, 225, 225)};
}

// Only these four names count: setAppearance turns any other into the empty name, and named
// answers none for it.
bool isKnown(const QString& name)
{
    return name == NSAppearanceNameAqua || name == NSAppearanceNameDarkAqua || name == NSAppearanceNameVibrantDark ||
           name == NSAppearanceNameVibrantLight;
}

// Only a window marked to follow and without a name of its own follows; its children take the
// system look by inheriting its palette.
bool followsSystem(const QWidget* widget)
{
    return widget->isWindow() && widget->property(followsSystemProperty).toBool() && appearanceName(widget).isEmpty();
}

// sendEvent does not pass an event on to children, so each descendant gets its own; findChildren
// searches recursively, so grandchildren are reached too.
void notifySubtree(QWidget* widget)
{
    QEvent event(appearanceChangeEventType());
    QCoreApplication::sendEvent(widget, &event);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        QEvent childEvent(appearanceChangeEventType());
        QCoreApplication::sendEvent(child, &childEvent);
    }
    widget->update();
}

// The palette a widget carries for its appearance: its own look, the system's for a
// window that follows it, else whatever it inherits.
void applyPalette(QWidget* widget)
{
    // The flag stored at the end is true only when this call set a palette; after a reset to
    // QPalette() it is false, so a later call with nothing to apply returns early.
    const QString own = appearanceName(widget);
    if (!own.isEmpty()) {
        widget->setPalette(Appearance::named(own)->palette());
    } else if (followsSystem(widget)) {
        widget->setPalette(SystemAppearance::shared().effectiveAppearance().palette());
    } else if (widget->property(paletteSetProperty).toBool()) {
        // Back to what it inherits; a palette of the widget's own that we never set stays.
        widget->setPalette(QPalette());
    } else {
        // No palette of ours to take back: one set elsewhere is left as it is.
        return;
    }
    widget->setProperty(paletteSetProperty, !own.isEmpty() || followsSystem(widget));
}

// Top-level windows start following the system when they are first polished.
class WindowWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    // Filters the whole application. A window whose follow property is already present, true or
    // false (setAppearance may have set it), is left alone; returning false lets every event go
    // on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !widget->property(followsSystemProperty).isValid()) {
                widget->setProperty(followsSystemProperty, true);
                applyPalette(widget);
            }
        }
        return false;
    }
};

} // namespace

// Empty or unknown names give none; effectiveAppearance dereferences the result, relying on
// setAppearance storing only known names or the empty one.
std::optional<Appearance> Appearance::named(const QString& name)
{
    if (!isKnown(name))
        return std::nullopt;
    return Appearance(name);
}

bool Appearance::isDark() const
{
    return name_ == NSAppearanceNameDarkAqua || name_ == NSAppearanceNameVibrantDark;
}

bool Appearance::isVibrant() const
{
    return name_ == NSAppearanceNameVibrantDark || name_ == NSAppearanceNameVibrantLight;
}

// The exact name first, then one of the same lightness, vibrant preferred: a DarkAqua appearance
// asked among {Aqua, VibrantDark} answers VibrantDark. Empty when none fits.
QString Appearance::bestMatchFromAppearancesWithNames(const QStringList& names) const
{
    if (names.contains(name_))
        return name_;
    const QStringList sameLightness = isDark() ? QStringList{NSAppearanceNameVibrantDark, NSAppearanceNameDarkAqua}
                                               : QStringList{NSAppearanceNameVibrantLight, NSAppearanceNameAqua};
    for (const QString& candidate : sameLightness)
        if (names.contains(candidate))
            return candidate;
    return {};
}

// Every colour group gets the same colours except in Disabled, where texts turn translucent and
// the highlight falls back to the button colour.
QPalette Appearance::palette() const
{
    const Look look = lookFor(name_);
    QPalette palette;
    const QColor text = look.text;
    const QColor disabledText = isDark() ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 64);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, look.window);
        palette.setColor(group, QPalette::Base, look.base);
        palette.setColor(group, QPalette::AlternateBase, look.alternateBase);
        palette.setColor(group, QPalette::Button, look.button);
        palette.setColor(group, QPalette::WindowText, disabled ? disabledText : text);
        palette.setColor(group, QPalette::Text, disabled ? disabledText : text);
        palette.setColor(group, QPalette::ButtonText, disabled ? disabledText : text);
        palette.setColor(group, QPalette::PlaceholderText, secondaryLabelColor());
        palette.setColor(group, QPalette::Highlight, disabled ? look.button : look.highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Light, look.button.lighter(130));
        palette.setColor(group, QPalette::Midlight, look.button.lighter(115));
        palette.setColor(group, QPalette::Mid, look.button.darker(130));
        palette.setColor(group, QPalette::Dark, look.button.darker(160));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, isDark() ? 160 : 90));
        palette.setColor(group, QPalette::ToolTipBase, look.base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Link, look.highlight);
        palette.setColor(group, QPalette::BrightText, Qt::white);
    }
    return palette;
}

QColor Appearance::labelColor() const
{
    return isDark() ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor Appearance::secondaryLabelColor() const
{
    return isDark() ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
}

QColor Appearance::backgroundTopColor() const
{
    return lookFor(name_).top;
}

QColor Appearance::backgroundBottomColor() const
{
    return lookFor(name_).bottom;
}

// Created on first use and never deleted.
SystemAppearance& SystemAppearance::shared()
{
    static SystemAppearance* instance = new SystemAppearance;
    return *instance;
}

// Without an application object no filter is installed, so application palette changes are then
// never seen.
SystemAppearance::SystemAppearance()
{
    dark_ = computeDark();
    if (qApp)
        qApp->installEventFilter(this);
}

// Drops any earlier subscription and pending reads first, then subscribes and reads, trying
// ReadOne first; reevaluate runs even when the bus is not connected, so the palette-based answer
// is taken.
void SystemAppearance::observePortal(const QDBusConnection& bus)
{
    unfollowPortal();
    if (bus.isConnected()) {
        subscribe(bus);
        followPortal(bus, startPortalRead(bus, true));
    }
    reevaluate();
}

// The generation is taken before the worker starts: if the portal is unfollowed or observed again
// meanwhile, the result arriving on the main thread no longer matches, and the connection made on
// the worker is unsubscribed instead of followed.
void SystemAppearance::observePortalMeanwhile(std::function<QDBusConnection()> connect)
{
    unfollowPortal();
    reevaluate();
    // The connection's handshake and the signal's match rule are calls that wait for the
    // bus: made on a worker, the read already under way when the interface's thread next
    // turns, so its answer comes about when it would have.
    backgroundThreads::start([this, connect = std::move(connect), generation = generation_] {
        QDBusConnection bus = connect();
        if (!bus.isConnected())
            return;
        subscribe(bus);
        const QDBusPendingCall read = startPortalRead(bus, true);
        mainQueue::async([this, bus, read, generation]() mutable {
            if (generation != generation_)
                unsubscribe(bus);
            else
                followPortal(bus, read);
        });
    });
}

void SystemAppearance::subscribe(QDBusConnection bus)
{
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QDBusMessage)));
}

void SystemAppearance::unsubscribe(QDBusConnection bus)
{
    bus.disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                   SLOT(portalSettingChanged(QDBusMessage)));
}

// Bumping the generation makes pending reads and worker results be ignored; clearing the scheme
// makes computeDark fall back to the palette until a new answer comes.
void SystemAppearance::unfollowPortal()
{
    if (bus_)
        unsubscribe(*bus_);
    bus_.reset();
    ++generation_;
    portalScheme_.reset();
}

void SystemAppearance::followPortal(const QDBusConnection& bus, const QDBusPendingCall& read)
{
    bus_ = bus;
    awaitPortalRead(read, true);
}

// ReadOne answers the value itself; older portals only offer Read, which wraps it once more.
QDBusPendingCall SystemAppearance::startPortalRead(const QDBusConnection& bus, bool readOne)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                       readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    message << appearanceNamespace << colorSchemeKey;
    return bus.asyncCall(message);
}

void SystemAppearance::awaitPortalRead(const QDBusPendingCall& read, bool readOne)
{
    // The watcher is a child of this object and deletes itself later from its own handler,
    // whichever way the read ends.
    auto* watcher = new QDBusPendingCallWatcher(read, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, readOne, generation = generation_] {
                watcher->deleteLater();
                // Answers to reads started before the last unfollowPortal are dropped.
                if (generation != generation_)
                    return;
                const QDBusMessage reply = watcher->reply();
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    takePortalValue(reply.arguments().constFirst());
                } else if (readOne && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
                    awaitPortalRead(startPortalRead(*bus_, false), false);
                }
            });
}

void SystemAppearance::portalSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // SettingChanged carries namespace, key and value; changes of other settings are ignored.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceNamespace &&
        arguments[1].toString() == colorSchemeKey)
        takePortalValue(arguments[2]);
}

void SystemAppearance::takePortalValue(const QVariant& value)
{
    QVariant inner = value;
    // Read wraps the value once more than ReadOne, so variants are unwrapped to any depth before
    // converting.
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    // A value that is no number, or is above 2, becomes noPreference, which sends computeDark to
    // the palette.
    if (!ok || scheme > 2)
        portalScheme_ = ColorScheme::noPreference;
    else
        portalScheme_ = static_cast<ColorScheme>(scheme);
    reevaluate();
}

bool SystemAppearance::computeDark() const
{
    if (portalScheme_ == ColorScheme::preferDark)
        return true;
    if (portalScheme_ == ColorScheme::preferLight)
        return false;
    if (!qApp)
        return false;
    // A window colour of lightness 40 counts as dark, one of 236 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemAppearance::reevaluate()
{
    const bool dark = computeDark();
    // Only a change of darkness does anything; an update that agrees with the current answer
    // neither repaints nor signals.
    if (dark == dark_)
        return;
    dark_ = dark;
    // Windows with a name of their own are skipped whole, their look not depending on the system;
    // windows that do not follow still get the event, since their effective appearance is the
    // system's.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!appearanceName(window).isEmpty())
            continue;
        if (followsSystem(window))
            applyPalette(window);
        notifySubtree(window);
    }
    emit effectiveAppearanceChanged();
}

Appearance SystemAppearance::effectiveAppearance() const
{
    return dark_ ? Appearance::darkAqua() : Appearance::aqua();
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event)
{
    // An application palette change can move the palette-based answer.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp)
        reevaluate();
    return false;
}

// A window is marked as following the first time it is given a name, so that clearing the name
// later lets it follow the system.
void setAppearance(QWidget* widget, const QString& name)
{
    if (!widget)
        return;
    const QString own = isKnown(name) ? name : QString();
    if (widget->isWindow() && !widget->property(followsSystemProperty).isValid())
        widget->setProperty(followsSystemProperty, true);
    // Nothing to do when the stored name is already this one; a first call with the empty name
    // still stores it and applies the palette.
    if (appearanceName(widget) == own && widget->property(ownNameProperty).isValid())
        return;
    widget->setProperty(ownNameProperty, own);
    applyPalette(widget);
    notifySubtree(widget);
}

QString appearanceName(const QWidget* widget)
{
    return widget ? widget->property(ownNameProperty).toString() : QString();
}

Appearance effectiveAppearance(const QWidget* widget)
{
    // Walks up through parents: the nearest own name wins, else the system's appearance.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QString own = appearanceName(w);
        if (!own.isEmpty())
            return *Appearance::named(own);
    }
    return SystemAppearance::shared().effectiveAppearance();
}

QEvent::Type appearanceChangeEventType()
{
    // Registered once, on the first call; every later call answers the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void installAppearanceSupport()
{
    // A second call does nothing, so the filter and the portal observation are set up once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    qApp->installEventFilter(new WindowWatcher(qApp));
    SystemAppearance::shared().observePortalMeanwhile([] { return QDBusConnection::sessionBus(); });
}

// One observer per widget: a direct child already present is reused.
AppearanceObserver* AppearanceObserver::of(QWidget* widget)
{
    if (auto* existing = widget->findChild<AppearanceObserver*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new AppearanceObserver(widget);
}

AppearanceObserver::AppearanceObserver(QWidget* widget) : QObject(widget), widget_(widget)
{
    // Starting from the current name, an event that changes nothing emits no signal.
    last_ = effectiveAppearance().name();
    widget->installEventFilter(this);
}

Appearance AppearanceObserver::effectiveAppearance() const
{
    return platform::effectiveAppearance(widget_);
}

bool AppearanceObserver::eventFilter(QObject* watched, QEvent* event)
{
    // A reparenting can change the name inherited from ancestors, so it is checked like an
    // appearance change.
    if (watched == widget_ && (event->type() == appearanceChangeEventType() || event->type() == QEvent::ParentChange)) {
        const QString now = effectiveAppearance().name();
        if (now != last_) {
            last_ = now;
            emit effectiveAppearanceChanged(now);
        }
    }
    return false;
}

} // namespace platform
