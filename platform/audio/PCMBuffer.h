#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform {

// The engine's one sample format: 32-bit float, one plane per channel.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// Float planar PCM: a capacity fixed at creation and a length of valid frames. The planes
// start silent; they lie one after another in one block from calloc, whose fresh pages of
// a large buffer are zero already and are first touched by whoever fills them.
class PCMBuffer {
public:
    PCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
        : format_(format), capacity_(frameCapacity), samples_(allocate(planeCount(), frameCapacity))
    {
        takePointers();
    }
    PCMBuffer(const PCMBuffer& other)
        : format_(other.format_), capacity_(other.capacity_), length_(other.length_),
          samples_(allocate(other.planeCount(), other.capacity_))
    {
        if (const std::size_t size = other.planeCount() * capacity_)
            std::memcpy(samples_.get(), other.samples_.get(), size * sizeof(float));
        takePointers();
    }
    PCMBuffer(PCMBuffer&&) noexcept = default; // the planes stay where they are
    PCMBuffer& operator=(PCMBuffer other) noexcept
    {
        format_ = other.format_;
        capacity_ = other.capacity_;
        length_ = other.length_;
        samples_ = std::move(other.samples_);
        pointers_ = std::move(other.pointers_);
        return *this;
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
    struct Free {
        void operator()(float* samples) const { std::free(samples); }
    };

    std::size_t planeCount() const { return static_cast<std::size_t>(format_.channelCount > 0 ? format_.channelCount : 0); }
    static std::unique_ptr<float[], Free> allocate(std::size_t planes, std::uint32_t frames)
    {
        const std::size_t count = planes * frames;
        if (count == 0)
            return nullptr;
        auto* samples = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (!samples)
            throw std::bad_alloc();
        return std::unique_ptr<float[], Free>(samples);
    }
    void takePointers()
    {
        pointers_.clear();
        for (std::size_t i = 0; i < planeCount(); ++i)
            pointers_.push_back(samples_.get() + i * capacity_);
    }

    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::unique_ptr<float[], Free> samples_;
    std::vector<float*> pointers_;
};

} // namespace platform
