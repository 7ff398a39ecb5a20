#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    QVariant object; // a sender (QObject*) or a value such as a band index
    QVariantMap userInfo;

    // The sender an observer may filter on: the object when it is a QObject, else none.
    const void* sender() const;
};

// Named notifications posted to observers, synchronously on the posting thread or through
// the main queue. Observers may be added or removed while a post is being delivered: a
// removed observer is not called again, one added during a post first hears the next one.
class NotificationCenter {
public:
    using Handle = quint64;
    using Callback = std::function<void(const Notification&)>;
    enum class Delivery { PostingThread, MainQueue };

    static NotificationCenter& defaultCenter();

    // sender: only notifications whose sender is this object, or any when null.
    Handle addObserver(const QString& name, Callback callback, const void* sender = nullptr,
                       Delivery delivery = Delivery::PostingThread);
    void removeObserver(Handle handle);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    void post(const QString& name, QObject* sender, const QVariantMap& userInfo = {});

private:
    struct Entry {
        Handle handle;
        QString name;
        const void* sender;
        Delivery delivery;
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Handle next_ = 1;
};

// Removes its observation when destroyed.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationCenter& center, NotificationCenter::Handle handle)
        : center_(&center), handle_(handle)
    {
    }
    NotificationObservation(NotificationObservation&& other) noexcept { *this = std::move(other); }
    NotificationObservation& operator=(NotificationObservation&& other) noexcept
    {
        if (this != &other) {
            reset();
            center_ = std::exchange(other.center_, nullptr);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~NotificationObservation() { reset(); }
    void reset()
    {
        if (center_)
            center_->removeObserver(handle_);
        center_ = nullptr;
        handle_ = 0;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Handle handle_ = 0;
};

} // namespace platform
