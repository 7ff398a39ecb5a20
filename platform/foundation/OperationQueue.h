#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// One unit of work for an OperationQueue. Cancellation is a flag that main() reads; an
// operation cancelled before it starts skips main() but still runs its completion.
class Operation {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    bool isFinished() const;

    // Runs on the queue's thread after main() has returned (or was skipped).
    void setCompletionBlock(std::function<void()> completion);

    // Blocks until the operation has finished, its completion included.
    void waitUntilFinished();

protected:
    virtual void main() = 0;

private:
    friend class OperationQueue;
    void run();

    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::condition_variable finishedCondition_;
    bool executing_ = false;
    bool finished_ = false;
    std::function<void()> completion_;
};

class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override { block_(); }

private:
    std::function<void()> block_;
};

// A serial queue: one operation at a time, in order, on a worker thread of its own.
class OperationQueue {
public:
    explicit OperationQueue(QString name = {});
    // Cancels what is pending and waits for the running operation. When called on the
    // queue's own thread (its last owner was an operation) the worker finishes alone.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> operation);
    void addOperation(std::function<void()> block);

    void cancelAllOperations();
    // Blocks until the operation now running (if any) has returned; pending ones stay.
    void waitForRunningOperation();
    void waitUntilAllOperationsAreFinished();

    // Pending and running operations, in order.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    bool isCurrentThread() const;
    const QString& name() const { return name_; }

private:
    struct State;
    static void work(std::shared_ptr<State> state);

    QString name_;
    std::shared_ptr<State> state_;
};

} // namespace platform
