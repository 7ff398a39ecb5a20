#pragma once

#include "platform/audio/AudioOutput.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Renders in real time and throws the samples away: with no sound device the position
// still advances, buffers are still played and a file still ends.
class SilentClockOutput final : public AudioOutput {
public:
    explicit SilentClockOutput(std::uint32_t framesPerRender = 1024) : framesPerRender_(framesPerRender) {}
    ~SilentClockOutput() override;

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override;
    void stop() override;
    bool isRunning() const override { return thread_.joinable(); }
    // Never lost: nothing to look at.
    bool reportsLoss() const override { return true; }

private:
    void run(AudioFormat format, AudioRenderSource* source);

    std::uint32_t framesPerRender_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
};

} // namespace platform
