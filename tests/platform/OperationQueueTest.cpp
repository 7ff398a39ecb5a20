/*
 * Tests the operation queue. Operations and blocks added to a queue run one after another on a
 * worker thread. Cancel only sets a flag that a running main() must check itself. Cancelled
 * pending operations skip main() but still finish and run their completion blocks. The queue can
 * also be destroyed from its own thread or with work still pending. GateOperation holds the worker
 * busy, so each test can cancel, release or destroy at a known moment.
 */
#include "platform/foundation/OperationQueue.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using platform::BlockOperation;
using platform::Operation;
using platform::OperationQueue;

namespace {

// Holds its main() until released, so tests can act while it runs.
class GateOperation : public Operation {
public:
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};

protected:
    void main() override
    {
        // Set before the loop, so waitFor(started) returning means the worker is inside main().
        started = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Read after release, so it reports whether a cancel arrived while main() was being held.
        sawCancel = isCancelled();
    }
};

// Spins until another thread sets the flag. It has no timeout, so a flag that is never set hangs
// the test.
void waitFor(const std::atomic<bool>& flag)
{
    while (!flag)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(OperationQueue, RunsOneAtATimeInOrderOffTheCallingThread)
{
    OperationQueue queue("serial");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::thread::id worker;
    for (int i = 0; i < 20; ++i) {
        queue.addOperation([&, i] {
            // Counts how many blocks overlap. On a serial queue running never passes 1, so
            // maxRunning stays 1.
            maxRunning = std::max(maxRunning.load(), ++running);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lock(mutex);
            order.push_back(i);
            worker = std::this_thread::get_id();
            --running;
        });
    }
    // Blocks until all 20 are done. The vector is then read without the mutex, because no block is
    // left running.
    queue.waitUntilAllOperationsAreFinished();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, CancelledBeforeStartSkipsMainButRunsCompletion)
{
    OperationQueue queue;
    auto gate = std::make_shared<GateOperation>();
    std::atomic<bool> mainRan{false}, completed{false};
    auto pending = std::make_shared<BlockOperation>([&] { mainRan = true; });
    pending->setCompletionBlock([&] { completed = true; });
    queue.addOperation(gate);
    // pending is still queued behind the gate when the cancel comes, so its main() is skipped.
    queue.addOperation(pending);
    waitFor(gate->started);
    queue.cancelAllOperations();
    // Released only after the cancel, so the gate's main() reads isCancelled() as true.
    gate->release = true;
    pending->waitUntilFinished();
    EXPECT_FALSE(mainRan);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(pending->isFinished());
    // The running operation sees the flag and decides itself when to stop.
    EXPECT_TRUE(gate->sawCancel);
}

TEST(OperationQueue, CompletionRunsAfterMain)
{
    OperationQueue queue;
    std::atomic<int> step{0};
    std::atomic<int> completionSaw{-1};
    auto op = std::make_shared<BlockOperation>([&] { step = 1; });
    op->setCompletionBlock([&] { completionSaw = step.load(); });
    queue.addOperation(op);
    op->waitUntilFinished();
    EXPECT_EQ(completionSaw.load(), 1);
}

TEST(OperationQueue, WaitForRunningOperationReturnsOnceItHasReturned)
{
    OperationQueue queue;
    auto gate = std::make_shared<GateOperation>();
    std::atomic<bool> later{false};
    queue.addOperation(gate);
    waitFor(gate->started);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->release = true;
    });
    // The releaser lets the gate's main() return about 20 ms later. waitForRunningOperation must
    // wait that long rather than return at the cancel.
    queue.cancelAllOperations();
    queue.waitForRunningOperation();
    EXPECT_TRUE(gate->isFinished());
    releaser.join();
    // The queue takes new work after a cancel.
    queue.addOperation([&] { later = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(later);
}

TEST(OperationQueue, DestructionWithPendingWorkNeitherDeadlocksNorRunsIt)
{
    std::atomic<int> mains{0}, completions{0};
    auto gate = std::make_shared<GateOperation>();
    {
        OperationQueue queue;
        queue.addOperation(gate);
        for (int i = 0; i < 50; ++i) {
            // All 50 are queued behind the gate. Destroying the queue cancels them, so none runs
            // main(), yet each runs its completion.
            auto op = std::make_shared<BlockOperation>([&] { ++mains; });
            op->setCompletionBlock([&] { ++completions; });
            queue.addOperation(op);
        }
        waitFor(gate->started);
        // Released before the scope ends, so the queue's destructor is not left waiting on a
        // main() that never returns.
        gate->release = true;
    }
    EXPECT_EQ(mains.load(), 0);
    EXPECT_EQ(completions.load(), 50);
}

TEST(OperationQueue, LastOwnerDroppedOnTheQueuesOwnThread)
{
    auto queue = std::make_shared<OperationQueue>();
    std::atomic<bool> done{false};
    auto op = std::make_shared<BlockOperation>([] {});
    // The completion holds the last reference, as a fill completion may after its window closed.
    op->setCompletionBlock([q = queue, &done]() mutable {
        q.reset();
        done = true;
    });
    queue->addOperation(op);
    // The test drops its reference. The completion's copy is now the last one, released on the
    // queue's worker thread.
    queue.reset();
    waitFor(done);
    op->waitUntilFinished();
    SUCCEED();
}

TEST(OperationQueue, CancelFromAnotherThreadIsSeen)
{
    OperationQueue queue;
    auto gate = std::make_shared<GateOperation>();
    queue.addOperation(gate);
    waitFor(gate->started);
    // cancel() is called from a third thread while main() spins on the worker, and the flag must
    // be seen there.
    std::thread canceller([&] { gate->cancel(); });
    canceller.join();
    gate->release = true;
    gate->waitUntilFinished();
    EXPECT_TRUE(gate->sawCancel);
}

} // namespace
