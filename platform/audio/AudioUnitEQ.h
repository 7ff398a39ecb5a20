#pragma once

#include "platform/audio/AudioNode.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace platform {

// A parametric equalizer of a fixed number of peaking bands and a global gain. Parameters
// are set from any thread through atomics; the render thread picks them up at its next
// block and glides the gains there, so a change never clicks and no lock is shared.
class AudioUnitEQ final : public AudioNode {
public:
    enum class FilterType { Parametric };

    static constexpr float minimumGain = -96.0f;
    static constexpr float maximumGain = 24.0f;
    static constexpr float minimumBandwidth = 0.05f;
    static constexpr float maximumBandwidth = 5.0f;
    static constexpr int maximumChannels = 8;

    class Band {
    public:
        explicit Band(AudioUnitEQ& owner) : owner_(owner) {}

        FilterType filterType() const { return FilterType::Parametric; }
        void setFilterType(FilterType) {}
        // Hertz. A band at or above the Nyquist frequency of the stream passes it unchanged.
        float frequency() const { return frequency_.load(std::memory_order_relaxed); }
        void setFrequency(float hertz);
        // Octaves, clamped to 0.05...5.
        float bandwidth() const { return bandwidth_.load(std::memory_order_relaxed); }
        void setBandwidth(float octaves);
        // Decibels, clamped to -96...24.
        float gain() const { return gain_.load(std::memory_order_relaxed); }
        void setGain(float decibels);
        bool bypass() const { return bypass_.load(std::memory_order_relaxed); }
        void setBypass(bool bypass);

    private:
        AudioUnitEQ& owner_;
        std::atomic<float> frequency_{1000.0f};
        std::atomic<float> bandwidth_{1.0f};
        std::atomic<float> gain_{0.0f};
        std::atomic<bool> bypass_{false};
    };
    friend class Band;

    explicit AudioUnitEQ(int numberOfBands);

    int bandCount() const { return static_cast<int>(bands_.size()); }
    Band& band(int index) { return *bands_[static_cast<std::size_t>(index)]; }
    const Band& band(int index) const { return *bands_[static_cast<std::size_t>(index)]; }

    // Decibels, clamped to -96...24.
    float globalGain() const { return globalGain_.load(std::memory_order_relaxed); }
    void setGlobalGain(float decibels);

protected:
    void render(float* const* planes, int channelCount, std::uint32_t frameCount) override;
    void prepareToRender(AudioFormat format, std::uint32_t maximumFrames) override;

private:
    struct Filter {
        // Parameters the coefficients were made for.
        float gain = 0;
        float frequency = 0;
        float bandwidth = 0;
        bool active = false;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<double, maximumChannels> z1{};
        std::array<double, maximumChannels> z2{};
    };

    void update(Filter& filter, const Band& band, std::uint32_t frames);
    void processBlock(float* const* planes, int channelCount, std::uint32_t offset, std::uint32_t frames);

    std::vector<std::unique_ptr<Band>> bands_;
    std::atomic<float> globalGain_{0.0f};

    // Render thread only.
    std::vector<Filter> filters_;
    double sampleRate_ = 44100;
    float appliedGlobalGain_ = 0;
};

} // namespace platform
