/*
 * Mixes the engine graph's inputs into one block and applies the output volume; also holds two
 * shared AudioNode helpers. prepareToRender must run first: it sizes the scratch planes that
 * render sums every input after the first through, and it sets the starting volume. render writes
 * the first input straight into the caller's planes, adds the others, then scales by the volume,
 * ramping over one block when the volume changed. setOutputVolume stores the volume atomically for
 * the render thread and notifies the engine.
 */
#include "platform/audio/AudioMixerNode.h"

#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioEngineCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

void AudioNode::pullInput(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    if (input_) {
        input_->render(planes, channelCount, frameCount);
        return;
    }
    for (int c = 0; c < channelCount; ++c)
        std::memset(planes[c], 0, frameCount * sizeof(float));
}

void AudioMixerNode::setOutputVolume(float volume)
{
    if (std::isnan(volume))
        return;
    volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
    if (engine_)
        engine_->outputVolumeChanged();
}

void AudioNode::renderChanged()
{
    if (core_) {
        // Bumps the shared core's change count and wakes the thread waiting on it.
        core_->renderChanges.fetch_add(1, std::memory_order_acq_rel);
        core_->wake.release();
    }
}

std::int64_t AudioMixerNode::renderableFrames()
{
    std::int64_t frames = 0;
    for (auto* input : inputs_)
        frames = std::max(frames, input->renderableFrames());
    return frames;
}

void AudioMixerNode::addInput(AudioNode* node)
{
    if (std::find(inputs_.begin(), inputs_.end(), node) == inputs_.end())
        inputs_.push_back(node);
}

void AudioMixerNode::removeInput(AudioNode* node) { std::erase(inputs_, node); }

void AudioMixerNode::prepareToRender(AudioFormat format, std::uint32_t maximumFrames)
{
    // At least one plane, so the scratch always has a buffer.
    const auto channels = static_cast<std::size_t>(std::max(format.channelCount, 1));
    scratchFrames_ = maximumFrames;
    scratch_.assign(channels * maximumFrames, 0.0f);
    scratchPlanes_.resize(channels);
    for (std::size_t c = 0; c < channels; ++c)
        scratchPlanes_[c] = scratch_.data() + c * maximumFrames;
    // Starts from the current volume, so the first block after a start does not ramp.
    appliedVolume_ = outputVolume();
}

void AudioMixerNode::render(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    if (inputs_.empty()) {
        for (int c = 0; c < channelCount; ++c)
            std::memset(planes[c], 0, frameCount * sizeof(float));
    } else {
        inputs_.front()->render(planes, channelCount, frameCount);
        // Output channels past the prepared scratch planes carry only the first input.
        const int scratchChannels = std::min<int>(channelCount, static_cast<int>(scratchPlanes_.size()));
        // Later inputs are mixed only while the block fits the prepared scratch.
        for (std::size_t i = 1; i < inputs_.size() && frameCount <= scratchFrames_; ++i) {
            inputs_[i]->render(scratchPlanes_.data(), scratchChannels, frameCount);
            for (int c = 0; c < scratchChannels; ++c)
                for (std::uint32_t f = 0; f < frameCount; ++f)
                    planes[c][f] += scratchPlanes_[static_cast<std::size_t>(c)][f];
        }
    }

    const float target = outputVolume();
    const float start = appliedVolume_;
    // While the output applies the volume itself, the target is still tracked, so a later switch
    // back starts without a jump.
    if (!volumeApplied_) {
        appliedVolume_ = target;
        return;
    }
    if (start == target && target == 1.0f)
        return;
    if (start == target) {
        for (int c = 0; c < channelCount; ++c)
            for (std::uint32_t f = 0; f < frameCount; ++f)
                planes[c][f] *= target;
        return;
    }
    // A linear ramp over this block from the volume last applied to the new one.
    const float step = (target - start) / static_cast<float>(std::max<std::uint32_t>(frameCount, 1));
    for (int c = 0; c < channelCount; ++c) {
        // Each channel restarts the ramp from the same start gain.
        float gain = start;
        for (std::uint32_t f = 0; f < frameCount; ++f) {
            gain += step;
            planes[c][f] *= gain;
        }
    }
    appliedVolume_ = target;
}

} // namespace platform
