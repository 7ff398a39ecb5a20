#include "platform/foundation/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <mutex>

namespace platform {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace mainQueue {

namespace {
// The work itself travels through a queue of our own, under a standard mutex, and Qt's
// event only says "take the next one": the hand-over between threads is then one that
// the thread sanitizer sees (Qt's own locks are invisible to it).
std::mutex pendingMutex;
std::deque<std::function<void()>> pending;
} // namespace

void async(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::lock_guard lock(pendingMutex);
        pending.push_back(std::move(fn));
    }
    QMetaObject::invokeMethod(app, [] {
        std::function<void()> next;
        {
            std::lock_guard lock(pendingMutex);
            if (pending.empty())
                return;
            next = std::move(pending.front());
            pending.pop_front();
        }
        next();
    }, Qt::QueuedConnection);
}

void asyncAfter(double seconds, std::function<void()> fn)
{
    const int ms = seconds > 0 ? static_cast<int>(seconds * 1000.0 + 0.5) : 0;
    auto arm = [ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn)); };
    if (isMainThread())
        arm();
    else
        async(std::move(arm));
}

void asyncAfter(double seconds, QObject* context, std::function<void()> fn)
{
    const int ms = seconds > 0 ? static_cast<int>(seconds * 1000.0 + 0.5) : 0;
    QPointer<QObject> guard(context);
    auto arm = [ms, guard, fn = std::move(fn)]() mutable {
        if (guard)
            QTimer::singleShot(ms, guard.data(), std::move(fn));
    };
    if (isMainThread())
        arm();
    else
        async(std::move(arm));
}

} // namespace mainQueue

namespace globalQueue {

void async(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(std::move(fn));
}

} // namespace globalQueue

} // namespace platform
