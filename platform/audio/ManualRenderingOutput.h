#pragma once

#include "platform/audio/AudioOutput.h"

#include <mutex>
#include <vector>

namespace platform {

// Offline output: nothing plays by itself; the caller pulls rendered frames, as fast or as
// slowly as it likes (tests, offline processing).
class ManualRenderingOutput final : public AudioOutput {
public:
    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override;
    void stop() override;
    bool isRunning() const override;
    // Never lost: nothing to look at.
    bool reportsLoss() const override { return true; }

    AudioFormat format() const;
    // Renders frameCount frames (at most the buffer's capacity) into the buffer, which must
    // have the output's channel count; answers the frames rendered, 0 while not running.
    std::uint32_t render(PCMBuffer& buffer, std::uint32_t frameCount);

private:
    // The puller is an ordinary thread, not a device's; this lock only keeps a render and a
    // stop from overlapping.
    mutable std::mutex mutex_;
    AudioRenderSource* source_ = nullptr;
    AudioFormat format_;
};

} // namespace platform
