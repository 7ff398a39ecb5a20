/*
 * Runs planar float audio through a chain of peaking biquad filters and then a global gain, one
 * 64-frame block at a time. Setters on any thread clamp their value into an atomic and ask the
 * node to render again only when the stored value changed. In each block the render thread reads
 * those atomics, glides each band's gain and the global gain toward their targets, and recomputes
 * a band's coefficients only when its gain, frequency or bandwidth moved. prepareToRender must run
 * before render, because it fixes the sample rate, resets filter state and snaps gains to the
 * current settings.
 */
#include "platform/audio/AudioUnitEQ.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

// Coefficients and the global gain change only between blocks, so a 256-frame render is processed
// as four steps of a glide.
constexpr std::uint32_t glideBlock = 64;  // frames between parameter steps
constexpr double glideSeconds = 0.01;      // time constant of a gain glide

// Gains within 0.001 dB count as equal, which lets a glide land exactly on its target instead of
// creeping toward it forever.
bool isNoticeable(float a, float b) { return std::fabs(a - b) > 1e-3f; }

// One block's step of a gain glide from current toward target, landing on it once close.
float glide(float current, float target, std::uint32_t frames, double sampleRate)
{
    if (!isNoticeable(current, target))
        return target;
    // One-pole smoothing, where k is the share of the remaining distance covered in this block: at
    // 44100 Hz and 64 frames, k ≈ 1 - e^(-64/441) ≈ 0.135, so a glide from 0 to 12 dB reaches
    // about 1.6 dB after the first block.
    const double k = 1.0 - std::exp(-static_cast<double>(frames) / (glideSeconds * sampleRate));
    current += static_cast<float>((target - current) * k);
    return isNoticeable(current, target) ? current : target;
}

// Only a change the engine hears: what the output queued is rendered afresh.
template <class T>
void store(std::atomic<T>& parameter, T value, AudioNode& node)
{
    // exchange returns the previous value, so setting the same value twice renders nothing afresh.
    if (parameter.exchange(value, std::memory_order_relaxed) != value)
        node.renderChanged();
}

} // namespace

void AudioUnitEQ::Band::setFrequency(float hertz)
{
    // Non-finite values are ignored, and a negative one is stored as 0, which update treats as
    // unusable, so the band glides flat.
    if (std::isfinite(hertz))
        store(frequency_, std::max(hertz, 0.0f), owner_);
}

void AudioUnitEQ::Band::setBandwidth(float octaves)
{
    if (std::isfinite(octaves))
        store(bandwidth_, std::clamp(octaves, minimumBandwidth, maximumBandwidth), owner_);
}

void AudioUnitEQ::Band::setGain(float decibels)
{
    if (std::isfinite(decibels))
        store(gain_, std::clamp(decibels, minimumGain, maximumGain), owner_);
}

void AudioUnitEQ::Band::setBypass(bool bypass) { store(bypass_, bypass, owner_); }

// A negative count gives no bands, and filters_ pairs with bands_ by index, which processBlock
// relies on.
AudioUnitEQ::AudioUnitEQ(int numberOfBands)
{
    for (int i = 0; i < std::max(numberOfBands, 0); ++i)
        bands_.push_back(std::make_unique<Band>(*this));
    filters_.resize(bands_.size());
}

void AudioUnitEQ::setGlobalGain(float decibels)
{
    if (std::isfinite(decibels))
        store(globalGain_, std::clamp(decibels, minimumGain, maximumGain), *this);
}

void AudioUnitEQ::prepareToRender(AudioFormat format, std::uint32_t)
{
    // A non-positive rate falls back to 44100, which keeps the Nyquist limit and the glide's time
    // constant positive.
    sampleRate_ = format.sampleRate > 0 ? format.sampleRate : 44100;
    filters_.assign(bands_.size(), Filter{});
    // A graph starts at its current settings rather than gliding into them.
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        filters_[i].gain = bands_[i]->bypass() ? 0.0f : bands_[i]->gain();
        // No clamped frequency equals -1, so the first update gets past its early return and
        // builds coefficients even though the gain is already on target.
        filters_[i].frequency = -1; // forces the first coefficients
    }
    appliedGlobalGain_ = globalGain();
}

void AudioUnitEQ::update(Filter& filter, const Band& band, std::uint32_t frames)
{
    const double nyquist = sampleRate_ / 2;
    const float frequency = band.frequency();
    const float bandwidth = band.bandwidth();
    // A bypassed band, or one the stream cannot carry, glides to a flat response.
    const bool usable = frequency > 0 && frequency < nyquist;
    // For example, a 20 kHz band at a 32 kHz rate is above the 16 kHz Nyquist limit and targets 0
    // dB.
    const float target = (band.bypass() || !usable) ? 0.0f : band.gain();

    const float gain = glide(filter.gain, target, frames, sampleRate_);

    // When nothing moved, this return keeps pow, sin and sinh out of steady-state blocks.
    if (gain == filter.gain && frequency == filter.frequency && bandwidth == filter.bandwidth)
        return;
    filter.gain = gain;
    filter.frequency = frequency;
    filter.bandwidth = bandwidth;

    // A near-flat gain skips the filter entirely rather than running an identity biquad.
    const bool active = usable && std::fabs(gain) > 1e-4f;
    if (!active) {
        filter.active = false;
        return;
    }
    // History is cleared when a band comes back, so samples from before it went idle cause no
    // transient.
    if (!filter.active) {
        filter.z1.fill(0);
        filter.z2.fill(0);
        filter.active = true;
    }

    // Peaking filter with the bandwidth in octaves between the -3 dB points of the boost.
    const double a = std::pow(10.0, gain / 40.0);
    const double w0 = 2 * std::numbers::pi * frequency / sampleRate_;
    const double sinW0 = std::sin(w0);
    const double cosW0 = std::cos(w0);
    // Converts octaves to the sinh argument, capped at 10 to keep sinh bounded when sinW0 is tiny.
    // For 1 octave at 1000 Hz and 44100 Hz: w0 ≈ 0.1425, spread ≈ 0.348, alpha ≈ 0.050.
    const double spread = std::min(std::numbers::ln2 / 2 * bandwidth * w0 / sinW0, 10.0);
    const double alpha = sinW0 * std::sinh(spread);
    // Every coefficient is divided by a0, so the filter runs with a leading denominator term of 1.
    const double a0 = 1 + alpha / a;
    filter.b0 = (1 + alpha * a) / a0;
    filter.b1 = (-2 * cosW0) / a0;
    filter.b2 = (1 - alpha * a) / a0;
    filter.a1 = (-2 * cosW0) / a0;
    filter.a2 = (1 - alpha / a) / a0;
}

void AudioUnitEQ::processBlock(float* const* planes, int channelCount, std::uint32_t offset, std::uint32_t frames)
{
    // Bands run in series, each filtering the same planes in place.
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        Filter& f = filters_[i];
        update(f, *bands_[i], frames);
        if (!f.active)
            continue;
        for (int c = 0; c < channelCount; ++c) {
            float* samples = planes[c] + offset;
            double z1 = f.z1[static_cast<std::size_t>(c)];
            double z2 = f.z2[static_cast<std::size_t>(c)];
            // Transposed direct form II, with z1 and z2 carried per channel from block to block.
            for (std::uint32_t n = 0; n < frames; ++n) {
                const double x = samples[n];
                const double y = f.b0 * x + z1;
                z1 = f.b1 * x - f.a1 * y + z2;
                z2 = f.b2 * x - f.a2 * y;
                samples[n] = static_cast<float>(y);
            }
            // Keeps a decaying tail out of the slow denormal range.
            if (std::fabs(z1) < 1e-25)
                z1 = 0;
            if (std::fabs(z2) < 1e-25)
                z2 = 0;
            f.z1[static_cast<std::size_t>(c)] = z1;
            f.z2[static_cast<std::size_t>(c)] = z2;
        }
    }

    const float target = globalGain();
    const float gain = glide(appliedGlobalGain_, target, frames, sampleRate_);
    // 0 dB both before and after means unity gain, so the samples are left untouched.
    if (gain == 0.0f && appliedGlobalGain_ == 0.0f)
        return;
    const float from = std::pow(10.0f, appliedGlobalGain_ / 20.0f);
    const float to = std::pow(10.0f, gain / 20.0f);
    appliedGlobalGain_ = gain;
    if (from == 1.0f && to == 1.0f)
        return;
    // A linear ramp that reaches exactly `to` on the block's last frame; for example, going from
    // 1.0 to 0.5 over 64 frames steps by about -0.0078.
    const float step = (to - from) / static_cast<float>(frames);
    for (int c = 0; c < channelCount; ++c) {
        float* samples = planes[c] + offset;
        float g = from;
        for (std::uint32_t n = 0; n < frames; ++n) {
            g += step;
            samples[n] *= g;
        }
    }
}

void AudioUnitEQ::render(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    pullInput(planes, channelCount, frameCount);
    // Planes past maximumChannels are pulled but not processed, since filter state holds 8
    // channels.
    channelCount = std::min(channelCount, maximumChannels);
    // The last block may be short: 100 frames are processed as 64 and then 36.
    for (std::uint32_t offset = 0; offset < frameCount; offset += glideBlock)
        processBlock(planes, channelCount, offset, std::min(glideBlock, frameCount - offset));
}

} // namespace platform
