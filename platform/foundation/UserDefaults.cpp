/*
 * Keeps preferences in a QSettings INI file guarded by mutex_, with registered values as a
 * fallback for reads. The typed getters all go through object and convert loosely, text included.
 * Setters change the settings in memory at once, then run observers and signals. Store turns
 * QSettings' own deferred write request into a background synchronize, counted in writes_ so the
 * destructor waits for it before its final write.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/Variant.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QStandardPaths>
#include <vector>

namespace platform {

namespace {

// XDG_CONFIG_HOME when set and non-empty, else ~/.config, with the program's folder and file under
// it.
QString standardPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/audio-wendle/audio-wendle.conf");
}

// Texts stored by hand in the INI file read as the desktop store reads them.
std::optional<bool> boolFromText(const QString& text)
{
    // Case and surrounding blanks are ignored; any other number counts as true unless zero, so
    // "2.5" is true, "0.0" false and "maybe" none.
    const QString t = text.trimmed().toLower();
    if (t == u"true" || t == u"yes" || t == u"1")
        return true;
    if (t == u"false" || t == u"no" || t == u"0")
        return false;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (ok)
        return value != 0;
    return std::nullopt;
}

} // namespace

// QSettings asks its own thread's event loop for a write after each change and writes
// there: the request starts the background write in its place.
class UserDefaults::Store : public QSettings {
public:
    Store(const QString& iniPath, UserDefaults& owner) : QSettings(iniPath, QSettings::IniFormat), owner_(owner) {}

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QSettings::event(event);
        // Answering true keeps QSettings from handling the request itself, so the write happens
        // only in the background.
        owner_.writeInBackground();
        return true;
    }

private:
    UserDefaults& owner_;
};

UserDefaults& UserDefaults::standard()
{
    // Built once, thread-safely as a function-local static; the post routine writes what is
    // pending as QCoreApplication is torn down.
    static UserDefaults* instance = [] {
        auto* defaults = new UserDefaults(standardPath());
        // Never destroyed: what is still to write is written as the application goes.
        qAddPostRoutine([] { UserDefaults::standard().synchronize(); });
        return defaults;
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString& iniPath, QObject* parent)
    : QObject(parent)
{
    // The folder must exist before QSettings can create the file.
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    settings_ = std::make_unique<Store>(iniPath, *this);
    // Its write requests go to the thread whose event loop runs, whoever made the store.
    if (QCoreApplication* application = QCoreApplication::instance())
        settings_->moveToThread(application->thread());
}

UserDefaults::~UserDefaults()
{
    std::unique_lock writes(writesMutex_);
    // Background writes use this object, so they must finish first; the final synchronize then
    // writes anything still pending.
    writesDone_.wait(writes, [this] { return writes_ == 0; });
    synchronize();
}

void UserDefaults::writeInBackground()
{
    {
        std::lock_guard writes(writesMutex_);
        // Counted before the task starts, so a destructor running meanwhile already waits for it.
        ++writes_;
    }
    backgroundThreads::start([this] {
        synchronize();
        std::lock_guard writes(writesMutex_);
        --writes_;
        // Notified under the lock, so the destructor cannot return and destroy the condition
        // variable before this call ends.
        writesDone_.notify_all();
    });
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&mutex_);
    // Every use of settings_ is under mutex_, so a background write never overlaps a change.
    settings_->sync();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&mutex_);
    // A later registration replaces an earlier value for the same key; observers are not told.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariant UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    QVariant value = settings_->value(key);
    if (value.isValid())
        return value;
    return registered_.value(key);
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant value = object(key);
    if (isNumber(value))
        return value.toDouble() != 0;
    if (value.typeId() == QMetaType::QString)
        return boolFromText(value.toString()).value_or(false);
    return false;
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isNumber(value)) {
        const double d = value.toDouble();
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            // NaN fails d == d; the bounds sit just inside qint64's range so the cast is defined,
            // and 2.9 gives 2, -2.9 gives -2.
            if (!(d == d) || d >= 9.2e18 || d <= -9.2e18)
                return 0;
            return static_cast<qint64>(d);
        }
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const QString text = value.toString().trimmed();
        // Whole numbers first, so "9007199254740993" keeps digits a double would lose; then "3.7"
        // gives 3 and "yes" gives 1.
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        const double d = text.toDouble(&ok);
        if (ok && d == d && d < 9.2e18 && d > -9.2e18)
            return static_cast<qint64>(d);
        if (const auto b = boolFromText(text))
            return *b ? 1 : 0;
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant value = object(key);
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // isNumber counts booleans, so they are excluded here and give empty text; 42 gives "42".
    if (isNumber(value) && value.typeId() != QMetaType::Bool)
        return value.toString();
    return {};
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        settings_->setValue(key, value);
    }
    // Called after the lock is released, so observers may read or write the store without
    // deadlocking on the non-recursive mutex.
    didChange(key);
}

void UserDefaults::removeObject(const QString& key)
{
    {
        QMutexLocker lock(&mutex_);
        settings_->remove(key);
    }
    // Observers hear of it even when nothing was stored under the key.
    didChange(key);
}

UserDefaults::ObserverId UserDefaults::addObserver(const QString& key, std::function<void()> callback)
{
    QMutexLocker lock(&mutex_);
    const ObserverId id = nextObserver_++;
    // Ids start at 1 and are never reused, not even after resetForTesting; the shared callback
    // stays alive for a didChange already running it.
    observers_.emplace(id, Observer{key, std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

void UserDefaults::removeObserver(ObserverId id)
{
    QMutexLocker lock(&mutex_);
    observers_.erase(id);
}

void UserDefaults::didChange(const QString& key)
{
    std::vector<std::pair<ObserverId, std::shared_ptr<std::function<void()>>>> toCall;
    {
        QMutexLocker lock(&mutex_);
        // Copied under the lock and run outside it, in ascending id order, so a callback may add
        // or remove observers.
        for (const auto& [id, observer] : observers_)
            if (observer.key == key)
                toCall.emplace_back(id, observer.callback);
    }
    for (const auto& [id, callback] : toCall) {
        bool stillObserving;
        {
            // An observer removed by an earlier callback of this change is not told.
            QMutexLocker lock(&mutex_);
            stillObserving = observers_.contains(id);
        }
        if (stillObserving)
            (*callback)();
    }
    emit valueChanged(key);
    if (key == appearanceKey)
        emit appearanceChanged();
}

void UserDefaults::resetForTesting()
{
    QMutexLocker lock(&mutex_);
    settings_->clear();
    settings_->sync();
    registered_.clear();
    // No observer or signal hears of the cleared values.
    observers_.clear();
}

QString UserDefaults::fileName() const
{
    QMutexLocker lock(&mutex_);
    return settings_->fileName();
}

} // namespace platform
