/*
 * Pulls blocks from an AudioRenderSource at real-time pace on a thread of its own and throws them
 * away. start joins any earlier thread before it launches run. stop sets quit_ under the mutex and
 * wakes run's timed wait, so the join does not wait out a period.
 */
#include "platform/audio/SilentClockOutput.h"

#include <chrono>

namespace platform {

SilentClockOutput::~SilentClockOutput() { stop(); }

std::expected<void, Error> SilentClockOutput::start(AudioFormat format, AudioRenderSource& source)
{
    // Joining first keeps a single render thread; with an invalid format none is left running.
    stop();
    if (!format.isValid())
        return std::unexpected(Error{QStringLiteral("SilentClockOutput"), -2,
                                     {{Error::descriptionKey, QStringLiteral("Invalid output format")}}});
    quit_ = false;
    thread_ = std::thread(&SilentClockOutput::run, this, format, &source);
    return {};
}

void SilentClockOutput::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SilentClockOutput::run(AudioFormat format, AudioRenderSource* source)
{
    using clock = std::chrono::steady_clock;
    const auto channels = static_cast<std::size_t>(format.channelCount);
    // One buffer is split into per-channel planes: with 2 channels of 1024 frames, plane 1 starts
    // at offset 1024.
    std::vector<float> scratch(channels * framesPerRender_);
    std::vector<float*> planes(channels);
    for (std::size_t c = 0; c < channels; ++c)
        planes[c] = scratch.data() + c * framesPerRender_;
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(framesPerRender_ / format.sampleRate));

    auto deadline = clock::now();
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // The source renders while the lock is released, so stop can set quit_ meanwhile.
        lock.unlock();
        source->renderOutput(planes.data(), format.channelCount, framesPerRender_);
        lock.lock();
        // Deadlines advance by whole periods from the start, so time spent rendering adds no
        // drift.
        deadline += period;
        // After a long stall (suspended machine) the clock restarts instead of racing to catch up.
        if (clock::now() - deadline > std::chrono::seconds(1))
            deadline = clock::now();
        wake_.wait_until(lock, deadline, [this] { return quit_; });
    }
}

} // namespace platform
