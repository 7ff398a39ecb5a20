#pragma once

#include "platform/audio/PCMBuffer.h"

#include <cstdint>
#include <memory>

namespace platform {

class AudioEngine;
namespace detail {
struct AudioEngineCore;
}

// A position in samples at a rate.
struct AudioTime {
    std::int64_t sampleTime = 0;
    double sampleRate = 0;

    double seconds() const { return sampleRate > 0 ? static_cast<double>(sampleTime) / sampleRate : 0; }
};

// One node of an engine's graph. The engine pulls the graph from the main mixer down; each
// node renders into the planes it is handed. Connections change only while the engine is
// stopped or in its reconnect, which keeps the render out, so the render path reads them
// without synchronisation.
class AudioNode {
public:
    AudioNode() = default;
    virtual ~AudioNode() = default;
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    AudioEngine* engine() const { return engine_; }
    // The format of this node's output connection (invalid while unconnected).
    AudioFormat outputFormat() const { return outputFormat_; }
    // Tells the engine that what this node renders has changed (its settings).
    void renderChanged();

protected:
    friend class AudioEngine;
    friend class AudioMixerNode;
    friend class AudioUnitEQ;

    // Real time: fill frameCount frames of every plane. Never blocks, allocates or logs.
    virtual void render(float* const* planes, int channelCount, std::uint32_t frameCount) = 0;
    // While the engine is stopped, before it starts: allocate whatever render needs.
    virtual void prepareToRender(AudioFormat /*format*/, std::uint32_t /*maximumFrames*/) {}
    // Single-input nodes take their source here; the mixer overrides for many.
    virtual void addInput(AudioNode* node) { input_ = node; }
    virtual void removeInput(AudioNode* node)
    {
        if (input_ == node)
            input_ = nullptr;
    }

    // How many frames there are to render before only silence would come; same thread.
    virtual std::int64_t renderableFrames() { return input_ ? input_->renderableFrames() : 0; }
    // Whether what was rendered from the engine frame given on can be rendered again, and
    // with apply, takes it back (no render runs).
    virtual bool rewindTo(std::int64_t /*engineFrame*/, bool /*apply*/) { return true; }
    // Renders the input into the planes, or silence without one.
    void pullInput(float* const* planes, int channelCount, std::uint32_t frameCount);

    AudioEngine* engine_ = nullptr;
    std::shared_ptr<detail::AudioEngineCore> core_;
    AudioNode* input_ = nullptr;
    AudioNode* destination_ = nullptr;
    AudioFormat outputFormat_;
};

} // namespace platform
