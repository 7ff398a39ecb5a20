/*
 * Checks the main-thread dispatch helpers against the test's own event loop. Blocks queued with
 * mainQueue from any thread run later on the main thread. Delayed blocks wait for their delay and
 * are dropped when their context object is deleted. Blocks sent to globalQueue run on another
 * thread, and objects from makeMainThreadShared and WeakDelegate follow their owners' lifetimes.
 * The tests drive the loop through testing_support::runUntil and runFor, so queued work runs only
 * inside those calls.
 */
#include "platform/foundation/MainQueue.h"

#include "tests/support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(MainQueue, AsyncFromAWorkerRunsOnTheMainThreadOnALaterTurn)
{
    QThread* ranOn = nullptr;
    bool ran = false;
    platform::mainQueue::async([&] {
        ran = true;
        ranOn = QThread::currentThread();
    });
    EXPECT_FALSE(ran); // never inline, even from the main thread
    // The worker's block also writes ranOn, and the runFor below gives it time to run, so the
    // final check also covers a block queued off the main thread.
    std::thread worker([&] { platform::mainQueue::async([&] { ranOn = QThread::currentThread(); }); });
    worker.join();
    ASSERT_TRUE(testing_support::runUntil([&] { return ran; }));
    testing_support::runFor(20ms);
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(MainQueue, DelayedPerformWaitsAndSkipsAGoneContext)
{
    bool early = false, late = false, orphan = false;
    platform::mainQueue::asyncAfter(0.0, [&] { early = true; });
    platform::mainQueue::asyncAfter(0.15, [&] { late = true; });
    auto* context = new QObject;
    // The context is deleted long before the 0.05 s delay ends, so this block must be skipped.
    platform::mainQueue::asyncAfter(0.05, context, [&] { orphan = true; });
    delete context;
    ASSERT_TRUE(testing_support::runUntil([&] { return early; }));
    // The 0.0 s block has fired but the 0.15 s one has not yet, so the delay is really waited out.
    EXPECT_FALSE(late);
    ASSERT_TRUE(testing_support::runUntil([&] { return late; }));
    EXPECT_FALSE(orphan);
}

TEST(MainQueue, GlobalQueueRunsOffTheMainThread)
{
    std::atomic<bool> offMain{false}, done{false};
    platform::globalQueue::async([&] {
        offMain = !platform::isMainThread();
        done = true;
    });
    ASSERT_TRUE(testing_support::runUntil([&] { return done.load(); }));
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(platform::isMainThread());
}

struct Tracked : QObject {
    // Static and atomic because the destructor may run on whichever thread drops the last
    // reference, after the test's local is gone.
    static inline std::atomic<bool> destroyedOnMain{false};
    static inline std::atomic<bool> destroyed{false};
    ~Tracked() override
    {
        destroyedOnMain = platform::isMainThread();
        destroyed = true;
    }
};

TEST(MainQueue, MainThreadSharedDiesOnTheMainThreadWhenAWorkerDropsIt)
{
    auto object = platform::makeMainThreadShared<Tracked>();
    // The worker takes the only reference and drops it, so the final release is requested off the
    // main thread.
    std::thread worker([o = std::move(object)]() mutable { o.reset(); });
    worker.join();
    ASSERT_TRUE(testing_support::runUntil([] { return Tracked::destroyed.load(); }));
    EXPECT_TRUE(Tracked::destroyedOnMain);
}

struct Listener {
    virtual ~Listener() = default;
    virtual int answer() = 0;
};
struct ListenerObject : QObject, Listener {
    int answer() override { return 42; }
};

TEST(WeakDelegate, BecomesEmptyWhenTheDelegateGoes)
{
    auto* listener = new ListenerObject;
    platform::WeakDelegate<Listener> delegate(listener);
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->answer(), 42);
    // Deleting through the main queue makes the destruction happen inside runUntil, while the loop
    // is running.
    platform::mainQueue::async([listener] { delete listener; });
    ASSERT_TRUE(testing_support::runUntil([&] { return !delegate; }));
    EXPECT_EQ(delegate.get(), nullptr);
}

} // namespace
