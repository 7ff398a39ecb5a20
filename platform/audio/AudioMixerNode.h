#pragma once

#include "platform/audio/AudioNode.h"

#include <atomic>
#include <vector>

namespace platform {

// Sums its inputs and applies the output volume (0 to 1), ramped so that a change is
// never a click.
class AudioMixerNode final : public AudioNode {
public:
    float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
    // Clamped to 0...1; not a number is ignored.
    void setOutputVolume(float volume);

protected:
    void render(float* const* planes, int channelCount, std::uint32_t frameCount) override;
    void prepareToRender(AudioFormat format, std::uint32_t maximumFrames) override;
    void addInput(AudioNode* node) override;
    void removeInput(AudioNode* node) override;
    std::int64_t renderableFrames() override;

private:
    friend class AudioEngine;
    std::vector<AudioNode*> inputs_;
    std::atomic<float> volume_{1.0f};
    float appliedVolume_ = 1.0f;
    bool volumeApplied_ = true; // render thread: false while the output applies it
    std::vector<float> scratch_;
    std::vector<float*> scratchPlanes_;
    std::uint32_t scratchFrames_ = 0;
};

} // namespace platform
