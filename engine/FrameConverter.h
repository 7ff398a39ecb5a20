#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

// Turns decoded frames into float planar samples at the rate and in the channel count
// chosen when the file was opened. Each frame is taken in its own sample format, channel
// layout and rate: a stream that changes them part-way (files joined end to end) gets its
// resampler set up again at each change, so no frame is read with another frame's layout.
// Used by one thread at a time (the fill or export operation, or a seek while none runs).
class FrameConverter {
public:
    // How a frame whose channel order is unspecified is read.
    enum class UnspecifiedOrder {
        // As the default layout of the output channel count, when the frame has that many
        // channels (the player's rule), else as the default layout of its own count.
        OutputLayout,
        // As the default layout of its own channel count.
        OwnCount,
    };
    // Whether float planar frames at the output rate are copied plane by plane (the first
    // output-count planes) or always go through the resampler.
    enum class FloatPlanar { Copy, Resample };

    FrameConverter(int outputChannels, int outputRate, UnspecifiedOrder order, FloatPlanar floatPlanar);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Sets up for the decoder's stated input before the first frame; false when the
    // resampler refuses it.
    bool prepare(int sampleFormat, const AVChannelLayout& layout, int sampleRate);

    // Sets up for the frame's own input and answers the most samples per channel that
    // convert() can then give for it (its room); negative when it cannot be converted.
    int samplesFor(const AVFrame* frame);
    // Converts the frame last given to samplesFor() into out, one plane per output channel
    // with room for room samples (at least what samplesFor() answered). Answers the samples
    // written per channel, or a negative number when the resampler refuses the frame.
    int convert(const AVFrame* frame, float* const* out, int room);

    // Drops what the resampler holds back from before a seek or rewind.
    void reset();

    // The resampler now in use; none while frames are copied.
    SwrContext* context() const { return context_; }
    int outputChannels() const { return outputChannels_; }
    int outputRate() const { return outputRate_; }

private:
    struct Input {
        int format = -1;
        int rate = 0;
        AVChannelLayout layout{};
    };
    bool setUp(int format, const AVChannelLayout& layout, int rate);
    bool effectiveLayout(const AVFrame* frame, AVChannelLayout& layout) const;
    bool copies(int format, int channels, int rate) const;
    void keepTail();

    int outputChannels_;
    int outputRate_;
    UnspecifiedOrder order_;
    FloatPlanar floatPlanar_;
    Input input_;
    bool ready_ = false;
    bool copying_ = false;
    SwrContext* context_ = nullptr;
    int resamplerChannels_ = 0; // planes the resampler reads
    // What the previous resampler still held when the input changed: written out first.
    std::vector<std::vector<float>> tail_;
    int tailCount_ = 0;
};
