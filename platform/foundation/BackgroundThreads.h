#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::backgroundThreads {

// Threads that may outlive whoever started them (a file that never answers keeps one for
// good), so they are detached; but one still at work when the process ends would touch
// the libraries' globals while they are destroyed. Each is counted until it returns, and
// the application waits for them as it goes.

// Lets the process end without waiting for the thread it was made for (one stuck in a
// call that may never return); calling it again, or after the thread ended, does nothing.
class LetGo {
public:
    void operator()() const;
    explicit operator bool() const { return bool(counted_); }

private:
    friend void start(std::function<void()> work);
    std::shared_ptr<struct Counted> counted_;
};

// Runs work on a detached thread of its own, counted until it returns.
void start(std::function<void()> work);
// The calling thread's LetGo when start made it, else an empty one.
LetGo current();
// Waits until every counted thread has returned or been let go, at most limit; true when
// none is left. Called when the application object goes with the limit set here.
bool waitForAll(std::chrono::milliseconds limit);
void setExitWait(std::chrono::milliseconds limit);

} // namespace platform::backgroundThreads
