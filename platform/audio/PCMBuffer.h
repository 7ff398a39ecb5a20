#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The engine's one sample format: 32-bit float, one plane per channel.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// Float planar PCM: a capacity fixed at creation and a length of valid frames.
class PCMBuffer {
public:
    PCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
        : format_(format), capacity_(frameCapacity),
          planes_(static_cast<std::size_t>(format.channelCount > 0 ? format.channelCount : 0),
                  std::vector<float>(frameCapacity, 0.0f))
    {
        for (auto& plane : planes_)
            pointers_.push_back(plane.data());
    }

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Clamped to the capacity: no reader ever goes past a plane.
    void setFrameLength(std::uint32_t length) { length_ = length < capacity_ ? length : capacity_; }
    int channelCount() const { return format_.channelCount; }

    float* const* floatChannelData() { return pointers_.data(); }
    const float* const* floatChannelData() const { return pointers_.data(); }
    float* channel(int index) { return pointers_[static_cast<std::size_t>(index)]; }
    const float* channel(int index) const { return pointers_[static_cast<std::size_t>(index)]; }

private:
    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
};

} // namespace platform
