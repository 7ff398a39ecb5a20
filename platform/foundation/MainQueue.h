#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>

namespace platform {

bool isMainThread();

namespace mainQueue {
// Runs fn on the main thread's event loop, on a later turn (also when called from it).
void async(std::function<void()> fn);
// Runs fn on the main thread after the delay; with a context, not at all once it is gone.
void asyncAfter(double seconds, std::function<void()> fn);
void asyncAfter(double seconds, QObject* context, std::function<void()> fn);
} // namespace mainQueue

namespace globalQueue {
// Runs fn on a pooled background thread (the default-priority global queue).
void async(std::function<void()> fn);
} // namespace globalQueue

// Deletes p on the main thread: now when already there, else on the main queue.
template <class T>
void deleteOnMainThread(T* p)
{
    if (!p)
        return;
    if (isMainThread())
        delete p;
    else
        mainQueue::async([p] { delete p; });
}

// A shared object whose last owner may be a worker thread but whose destructor must run
// on the main thread (QObjects living there, contexts the main thread owns).
template <class T, class... Args>
std::shared_ptr<T> makeMainThreadShared(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* p) { deleteOnMainThread(p); });
}

// A delegate held weakly: empty once the delegate object is destroyed. The protocol is
// found again from the live object each time, so no pointer outlives it.
template <class Protocol>
class WeakDelegate {
public:
    WeakDelegate() = default;
    template <class T>
    WeakDelegate(T* delegate) // NOLINT: assigned like a plain pointer
        : object_(delegate)
    {
        static_assert(std::is_base_of_v<Protocol, T>, "the delegate must adopt the protocol");
    }
    Protocol* get() const { return dynamic_cast<Protocol*>(object_.data()); }
    Protocol* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<QObject> object_;
};

} // namespace platform
