/*
 * Runs operations one at a time on a detached worker thread per queue. The queue and its worker
 * share a State through a shared pointer, so the state outlives the queue when the queue is
 * destroyed from its worker. Every field of the state is guarded by its mutex; wake tells the
 * worker of new work or closing, and idle tells waiters that an operation returned or the worker
 * left. Operation::run flags the operation executing, calls main unless cancelled, runs the
 * completion, then marks it finished and wakes waitUntilFinished.
 */
#include "platform/foundation/OperationQueue.h"

namespace platform {

bool Operation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::setCompletionBlock(std::function<void()> completion)
{
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(mutex_);
    finishedCondition_.wait(lock, [this] { return finished_; });
}

void Operation::run()
{
    {
        std::lock_guard lock(mutex_);
        executing_ = true;
    }
    if (!isCancelled())
        main();
    // The completion is moved out and cleared under the lock but called outside it, so it can call
    // back into this operation without deadlock, and it runs at most once.
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    if (completion)
        completion();
    {
        std::lock_guard lock(mutex_);
        executing_ = false;
        finished_ = true;
    }
    finishedCondition_.notify_all();
}

struct OperationQueue::State {
    std::mutex mutex;
    std::condition_variable wake;   // work arrived or the queue is closing
    std::condition_variable idle;   // the running operation returned
    std::deque<std::shared_ptr<Operation>> pending;
    std::shared_ptr<Operation> running;
    bool closing = false;
    std::thread::id workerId;
};

OperationQueue::OperationQueue(QString name)
    : name_(std::move(name)), state_(std::make_shared<State>())
{
    // Held while the worker starts: the worker's first step takes this lock, so it cannot run
    // before workerId is set.
    std::lock_guard lock(state_->mutex);
    std::thread worker(&OperationQueue::work, state_);
    state_->workerId = worker.get_id();
    worker.detach(); // joined through the state's conditions, so a queue may end on its own thread
}

OperationQueue::~OperationQueue()
{
    // Pending operations are cancelled, not dropped: the worker still runs each, skipping main but
    // calling its completion, before it leaves.
    cancelAllOperations();
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_all();
    if (std::this_thread::get_id() == state_->workerId)
        return; // the worker drains and leaves by itself after the current operation
    // Waits until the worker has cleared workerId, which it does only once nothing is pending.
    state_->idle.wait(lock, [this] { return state_->workerId == std::thread::id(); });
}

void OperationQueue::work(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->closing || !state->pending.empty(); });
        // Leaves only with nothing pending, so work added before closing still runs.
        if (state->pending.empty()) // closing with nothing left
            break;
        state->running = std::move(state->pending.front());
        state->pending.pop_front();
        auto operation = state->running;
        // The lock is released while the operation runs, so other threads can add, cancel or
        // inspect operations meanwhile.
        lock.unlock();
        operation->run();
        operation.reset();
        lock.lock();
        state->running.reset();
        state->idle.notify_all();
    }
    // Tells the destructor that the worker is gone.
    state->workerId = std::thread::id();
    state->idle.notify_all();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(operation));
    }
    // Told once the lock is free: a worker woken under it would wake once more for the lock.
    state_->wake.notify_all();
}

void OperationQueue::addOperation(std::function<void()> block)
{
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::cancelAllOperations()
{
    std::lock_guard lock(state_->mutex);
    for (auto& operation : state_->pending)
        operation->cancel();
    if (state_->running)
        state_->running->cancel();
}

void OperationQueue::waitForRunningOperation()
{
    std::unique_lock lock(state_->mutex);
    if (std::this_thread::get_id() == state_->workerId)
        return; // waiting for oneself would never end
    state_->idle.wait(lock, [this] { return !state_->running; });
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(state_->mutex);
    if (std::this_thread::get_id() == state_->workerId)
        return;
    state_->idle.wait(lock, [this] { return !state_->running && state_->pending.empty(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> list;
    if (state_->running)
        list.push_back(state_->running);
    list.insert(list.end(), state_->pending.begin(), state_->pending.end());
    return list;
}

std::size_t OperationQueue::operationCount() const
{
    return operations().size();
}

bool OperationQueue::isCurrentThread() const
{
    std::lock_guard lock(state_->mutex);
    return std::this_thread::get_id() == state_->workerId;
}

} // namespace platform
