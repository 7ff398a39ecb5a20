#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// The preference store: values persisted in an INI file, over a registration domain whose
// values count only while nothing is stored under their key. Reads fall back like the
// desktop's own store: false, 0, empty text, no data.
//
// A change is seen at once by every reader in the process; the file is written on a
// background thread once the application's event loop next turns (a write waits for the
// disk twice), and at the latest when the store goes or the application ends.
class UserDefaults : public QObject {
    Q_OBJECT
    // The chosen appearance's name; empty (the standard appearance) when nothing is stored.
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)

public:
    static inline const QString appearanceKey = QStringLiteral("appearance");

    // The standard store, in the XDG config folder.
    static UserDefaults& standard();

    explicit UserDefaults(const QString& iniPath, QObject* parent = nullptr);
    ~UserDefaults() override;

    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one, else an invalid value.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    // Only byte data counts; any other stored value is no data.
    std::optional<QByteArray> dataForKey(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value) { setValue(key, value); }
    void setInteger(const QString& key, qint64 value) { setValue(key, value); }
    void setString(const QString& key, const QString& value) { setValue(key, value); }
    void setData(const QString& key, const QByteArray& value) { setValue(key, value); }
    void removeObject(const QString& key);

    QString appearance() const { return stringForKey(appearanceKey); }
    void setAppearance(const QString& name) { setValue(appearanceKey, name); }

    // Observation of one key: the callback runs after the new value is stored, on the
    // thread that stored it. Returns a handle for removeObserver.
    using ObserverId = quint64;
    ObserverId addObserver(const QString& key, std::function<void()> callback);
    void removeObserver(ObserverId id);

    // Forgets stored and registered values and every observer (test isolation).
    void resetForTesting();

    QString fileName() const;
    // Writes what changed to the file now, on the calling thread.
    void synchronize();

signals:
    // Emitted on the storing thread after any key changed.
    void valueChanged(const QString& key);
    void appearanceChanged();

private:
    class Store;
    void didChange(const QString& key);
    void writeInBackground();

    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
    // Background writes under way, which the store outlives.
    std::mutex writesMutex_;
    std::condition_variable writesDone_;
    int writes_ = 0;
    QVariantMap registered_;
    struct Observer {
        QString key;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserver_ = 1;
};

} // namespace platform
