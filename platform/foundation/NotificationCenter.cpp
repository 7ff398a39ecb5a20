/*
 * Keeps observers as entries holding a name, an optional sender filter, a delivery mode, and
 * shared callback and liveness flags. A post copies the matching entries under the mutex and calls
 * them after releasing it, so callbacks may add or remove observers. The shared flag lets a
 * removal made meanwhile stop calls still pending, including ones already queued for the main
 * thread.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/MainQueue.h"

namespace platform {

const void* Notification::sender() const
{
    // Only a QObject pointer yields a sender; a value such as a band index posts with none, so
    // only observers without a sender filter hear it.
    if (object.metaType().flags() & QMetaType::PointerToQObject)
        return object.value<QObject*>();
    return nullptr;
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Allocated once and never deleted, so it is never destroyed at exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Handle NotificationCenter::addObserver(const QString& name, Callback callback, const void* sender,
                                                           Delivery delivery)
{
    std::lock_guard lock(mutex_);
    // Handles start at 1 and only grow, so 0 never names an observer and a handle is never reused.
    const Handle handle = next_++;
    entries_.push_back(Entry{handle, name, sender, delivery, std::make_shared<Callback>(std::move(callback)),
                             std::make_shared<std::atomic<bool>>(true)});
    return handle;
}

void NotificationCenter::removeObserver(Handle handle)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [handle](const Entry& entry) {
        if (entry.handle != handle)
            return false;
        entry.alive->store(false);
        return true;
    });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    const Notification notification{name, object, userInfo};
    const void* sender = notification.sender();
    std::vector<Entry> matching;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.name == name && (!entry.sender || entry.sender == sender))
                matching.push_back(entry);
    }
    for (const Entry& entry : matching) {
        if (!entry.alive->load())
            continue;
        if (entry.delivery == Delivery::PostingThread) {
            (*entry.callback)(notification);
        } else {
            mainQueue::async([callback = entry.callback, alive = entry.alive, notification] {
                if (alive->load())
                    (*callback)(notification);
            });
        }
    }
}

void NotificationCenter::post(const QString& name, QObject* sender, const QVariantMap& userInfo)
{
    post(name, QVariant::fromValue(sender), userInfo);
}

} // namespace platform
