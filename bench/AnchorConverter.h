#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVFrame;
struct SwrContext;

namespace bench {

// The anchors' bare conversion of decoded frames into one planar sample format, channel
// count and rate. Each frame is taken in its own format, layout and rate: a stream that
// changes them part-way (files joined end to end) gets a new resampler at each change, as
// any program that plays such files must, and what the old one held back comes out first.
class AnchorConverter {
public:
    // copyFloatPlanar: float planar frames at the output rate are copied, not resampled.
    AnchorConverter(AVSampleFormat format, int channels, int rate, bool copyFloatPlanar);
    ~AnchorConverter();
    AnchorConverter(const AnchorConverter&) = delete;
    AnchorConverter& operator=(const AnchorConverter&) = delete;

    // Converts the frame into out (one plane per output channel, room samples each, grown
    // as needed); answers the samples per channel written, negative when it cannot.
    int convert(const AVFrame* frame, std::vector<std::vector<std::uint8_t>>& out);

private:
    bool setUp(const AVFrame* frame);

    AVSampleFormat format_;
    int channels_;
    int rate_;
    bool copyFloatPlanar_;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_{};
    bool copying_ = false;
    SwrContext* resampler_ = nullptr;
    std::vector<std::vector<std::uint8_t>> held_;
    int heldCount_ = 0;
};

} // namespace bench
