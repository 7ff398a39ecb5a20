/*
 * Covers the notification center. Observers register by name, with an optional sender and a
 * delivery mode, and get a handle back. Post delivers to the matching observers, and handles or a
 * scoped NotificationObservation remove them. Direct delivery happens inside post. MainQueue
 * delivery runs later on the main thread's loop and is skipped if the observer is removed first.
 */
#include "platform/foundation/NotificationCenter.h"

#include "tests/support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using platform::Notification;
using platform::NotificationCenter;
using platform::NotificationObservation;

namespace {

TEST(NotificationCenter, DeliversByNameSynchronouslyWithObjectAndUserInfo)
{
    NotificationCenter center;
    std::vector<Notification> seen;
    center.addObserver("A", [&](const Notification& n) { seen.push_back(n); });
    center.addObserver("B", [&](const Notification&) { ADD_FAILURE() << "wrong name delivered"; });
    // Delivery is synchronous: seen is filled before post returns, and the B observer is never
    // called.
    center.post("A", 3, {{"key", "value"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "A");
    EXPECT_EQ(seen[0].object.toInt(), 3);
    EXPECT_EQ(seen[0].userInfo.value("key").toString(), "value");
}

TEST(NotificationCenter, SenderFilterMatchesByIdentity)
{
    NotificationCenter center;
    QObject first, second;
    int fromFirst = 0, fromAny = 0;
    center.addObserver("N", [&](const Notification&) { ++fromFirst; }, &first);
    center.addObserver("N", [&](const Notification&) { ++fromAny; });
    // first and second are separate objects. Only the post naming &first reaches the filtered
    // observer, while the unfiltered one hears all three posts, including the one with no object.
    center.post("N", &first);
    center.post("N", &second);
    center.post("N");
    EXPECT_EQ(fromFirst, 1);
    EXPECT_EQ(fromAny, 3);
}

TEST(NotificationCenter, RemovedHandleIsNotCalledAndRaiiRemoves)
{
    NotificationCenter center;
    int calls = 0;
    const auto handle = center.addObserver("N", [&](const Notification&) { ++calls; });
    {
        // Inside this scope two observers hear each post. When scoped is destroyed, its observer
        // is removed and one is left.
        NotificationObservation scoped(center, center.addObserver("N", [&](const Notification&) { ++calls; }));
        center.post("N");
        EXPECT_EQ(calls, 2);
    }
    center.post("N");
    EXPECT_EQ(calls, 3);
    center.removeObserver(handle);
    center.post("N");
    EXPECT_EQ(calls, 3);
}

TEST(NotificationCenter, ObserversChangedDuringAPostAreHandledSoundly)
{
    NotificationCenter center;
    NotificationCenter::Handle later = 0;
    int laterCalls = 0, addedCalls = 0, selfCalls = 0;
    // Captured by reference and assigned before the post, so the observer sees its own handle when
    // it removes itself.
    NotificationCenter::Handle self = 0;
    self = center.addObserver("N", [&](const Notification&) {
        ++selfCalls;
        center.removeObserver(self);  // removing oneself while being called
        center.removeObserver(later); // and one that has not been called yet
        center.addObserver("N", [&](const Notification&) { ++addedCalls; });
    });
    later = center.addObserver("N", [&](const Notification&) { ++laterCalls; });
    // The first observer removes itself and the one after it, then adds a new one, so this post
    // calls only the first.
    center.post("N");
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(addedCalls, 0); // added during the post: hears the next one
    center.post("N");
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(addedCalls, 1);
}

TEST(NotificationCenter, MainQueueDeliveryRunsOnTheMainThreadLater)
{
    NotificationCenter center;
    QThread* deliveredOn = nullptr;
    int calls = 0;
    center.addObserver("N", [&](const Notification&) {
        deliveredOn = QThread::currentThread();
        ++calls;
    }, nullptr, NotificationCenter::Delivery::MainQueue);
    std::thread poster([&] { center.post("N"); });
    poster.join();
    // Still zero right after join, because the post from the worker queued the call instead of
    // making it.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(testing_support::runUntil([&] { return calls == 1; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST(NotificationCenter, MainQueueDeliveryIsDroppedWhenRemovedBeforeItRuns)
{
    NotificationCenter center;
    int calls = 0;
    const auto handle = center.addObserver("N", [&](const Notification&) { ++calls; }, nullptr,
                                           NotificationCenter::Delivery::MainQueue);
    center.post("N");
    // Removed while the queued call is still pending. runFor gives the loop time to reach it, and
    // it must not run.
    center.removeObserver(handle);
    testing_support::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 0);
}

} // namespace
