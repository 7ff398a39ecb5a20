/*
 * Counts detached worker threads in one shared registry, so the application can wait for them as
 * it exits. start raises the count before the thread exists. Each thread lowers it once through
 * its LetGo, either when its work returns or earlier when someone lets it go.
 */
#include "platform/foundation/BackgroundThreads.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::backgroundThreads {

struct Counted {
    std::atomic<bool> counted{true};
};

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable allDone;
    int running = 0;
    std::chrono::milliseconds exitWait{2000};
};

// Never destroyed: threads may still reach it while the process ends.
Registry& registry()
{
    static Registry* const shared = new Registry;
    return *shared;
}

thread_local LetGo currentLetGo;

void uncount(Counted& counted)
{
    // exchange makes the decrement happen once per thread, however many copies of the LetGo are
    // called.
    if (!counted.counted.exchange(false))
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (--r.running == 0)
        r.allDone.notify_all();
}

void waitAtExit()
{
    Registry& r = registry();
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(r.mutex);
        // The limit is copied out and the lock released first, because waitForAll takes the same
        // non-recursive mutex.
        limit = r.exitWait;
    }
    waitForAll(limit);
}

} // namespace

void LetGo::operator()() const
{
    if (counted_)
        uncount(*counted_);
}

void start(std::function<void()> work)
{
    // Once there is an application to go: the first threads may come before it.
    static std::atomic<bool> hooked{false};
    // Once hooked is set, the plain load skips the exchange; the exchange lets only one caller
    // register the routine.
    if (!hooked.load() && QCoreApplication::instance() && !hooked.exchange(true))
        qAddPostRoutine(waitAtExit);
    LetGo letGo;
    letGo.counted_ = std::make_shared<Counted>();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    std::thread([work = std::move(work), letGo]() mutable {
        currentLetGo = letGo;
        work();
        // Destroying the work's captures before letting go keeps that cleanup inside the counted
        // time.
        work = nullptr;
        currentLetGo = LetGo{};
        letGo();
    }).detach();
}

LetGo current()
{
    return currentLetGo;
}

bool waitForAll(std::chrono::milliseconds limit)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.allDone.wait_for(lock, limit, [&] { return r.running == 0; });
}

void setExitWait(std::chrono::milliseconds limit)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.exitWait = limit;
}

} // namespace platform::backgroundThreads
