/*
 * Converts decoded libav frames into float planar samples with a fixed output channel count and
 * rate. For each frame, samplesFor must come before convert. samplesFor reconfigures through setUp
 * whenever the format, rate or layout changes, and returns how many samples the caller must make
 * room for. Matching float planar input in Copy mode is copied directly; any other input goes
 * through a swresample context. Samples the old resampler still holds at a reconfiguration are
 * flushed into tail_ and written ahead of the next frame's output.
 */
#include "engine/FrameConverter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// The highest input rate taken (that of the fastest studio formats).
constexpr int maximumInputRate = 768000;
// No real frame gives more than this many seconds of output; a hostile rate could ask
// for gigabytes.
constexpr int maximumFrameSeconds = 60;

} // namespace

FrameConverter::FrameConverter(int outputChannels, int outputRate, UnspecifiedOrder order, FloatPlanar floatPlanar)
    : outputChannels_(outputChannels),
      outputRate_(outputRate),
      order_(order),
      floatPlanar_(floatPlanar),
      tail_(static_cast<std::size_t>(std::max(outputChannels, 0)))
{
}

FrameConverter::~FrameConverter()
{
    swr_free(&context_);
    av_channel_layout_uninit(&input_.layout);
}

bool FrameConverter::prepare(int sampleFormat, const AVChannelLayout& layout, int sampleRate)
{
    return setUp(sampleFormat, layout, sampleRate);
}

bool FrameConverter::copies(int format, int channels, int rate) const
{
    // Extra input channels are allowed because only the first outputChannels_ planes are copied.
    return floatPlanar_ == FloatPlanar::Copy && format == AV_SAMPLE_FMT_FLTP && rate == outputRate_
        && channels >= outputChannels_;
}

bool FrameConverter::setUp(int format, const AVChannelLayout& layout, int rate)
{
    // The tail is kept before the old resampler is freed, so samples it buffered survive the
    // switch.
    keepTail();
    swr_free(&context_);
    av_channel_layout_uninit(&input_.layout);
    ready_ = false;
    copying_ = false;
    // The input is recorded even when the setup is refused below. A later frame with the same
    // parameters then meets !ready_ in samplesFor and fails at once.
    input_.format = format;
    input_.rate = rate;
    if (av_channel_layout_copy(&input_.layout, &layout) < 0)
        input_.layout = AVChannelLayout{};

    if (format < 0 || format >= AV_SAMPLE_FMT_NB || rate < 1 || rate > maximumInputRate || outputChannels_ < 1
        || outputRate_ < 1)
        return false;
    const int channels = layout.nb_channels;
    if (copies(format, channels, rate)) {
        copying_ = true;
        ready_ = true;
        return true;
    }

    // A layout without an order says only how many planes there are.
    AVChannelLayout in{};
    // Example: an unordered six-channel frame with OutputLayout and stereo output gets the default
    // stereo layout, so the resampler reads only two planes. Without OutputLayout it gets the
    // default six-channel layout and is downmixed.
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC && channels > 0) {
        if (av_channel_layout_copy(&in, &layout) < 0)
            return false;
    } else if (order_ == UnspecifiedOrder::OutputLayout && (channels >= outputChannels_ || channels == 0)) {
        av_channel_layout_default(&in, outputChannels_);
    } else if (channels > 0) {
        av_channel_layout_default(&in, channels);
    } else {
        return false;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, outputChannels_);
    const int result = swr_alloc_set_opts2(&context_, &out, AV_SAMPLE_FMT_FLTP, outputRate_, &in,
                                           static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    // Recorded so that samplesFor can reject frames with fewer planes than the resampler reads.
    resamplerChannels_ = in.nb_channels;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || !context_ || swr_init(context_) < 0) {
        swr_free(&context_);
        return false;
    }
    ready_ = true;
    return true;
}

void FrameConverter::keepTail()
{
    // Only a resampler that changes the rate holds samples back.
    if (!context_ || input_.rate == outputRate_)
        return;
    // With no new input, swr_get_out_samples gives how many samples the resampler can still output
    // from what it holds.
    const int held = swr_get_out_samples(context_, 0);
    if (held <= 0)
        return;
    std::vector<float*> planes(tail_.size());
    for (std::size_t c = 0; c < tail_.size(); ++c) {
        // New tail samples are appended after any tail still unconsumed from an earlier switch.
        tail_[c].resize(static_cast<std::size_t>(tailCount_ + held));
        planes[c] = tail_[c].data() + tailCount_;
    }
    // A null input flushes the resampler's held samples into the tail planes.
    const int flushed = swr_convert(context_, reinterpret_cast<std::uint8_t**>(planes.data()), held, nullptr, 0);
    if (flushed > 0)
        tailCount_ += flushed;
}

int FrameConverter::samplesFor(const AVFrame* frame)
{
    if (!frame || frame->nb_samples < 0 || frame->ch_layout.nb_channels < 1)
        return -1;
    const bool same = frame->format == input_.format && frame->sample_rate == input_.rate
        && av_channel_layout_compare(&frame->ch_layout, &input_.layout) == 0;
    if (!same) {
        if (!setUp(frame->format, frame->ch_layout, frame->sample_rate))
            return -1;
    } else if (!ready_) {
        return -1; // refused already; not tried again for every frame
    }
    // The resampler reads as many planes as its input layout has: a frame with fewer would
    // be read past its end.
    if (!copying_ && frame->ch_layout.nb_channels < resamplerChannels_)
        return -1;
    const int produced = copying_ ? frame->nb_samples : swr_get_out_samples(context_, frame->nb_samples);
    // The cap leaves room for the tail: at 48000 Hz output, produced plus tailCount_ may not
    // exceed 2880000.
    if (produced < 0 || produced > maximumFrameSeconds * outputRate_ - tailCount_)
        return -1;
    return tailCount_ + produced;
}

int FrameConverter::convert(const AVFrame* frame, float* const* out, int room)
{
    // The caller must leave room for at least the tail, which is always written first.
    if (!ready_ || !frame || room < tailCount_)
        return -1;
    for (std::size_t c = 0; c < tail_.size() && tailCount_ > 0; ++c)
        std::memcpy(out[c], tail_[c].data(), static_cast<std::size_t>(tailCount_) * sizeof(float));
    const int written = tailCount_;
    int produced = 0;
    if (copying_) {
        produced = frame->nb_samples;
        // On this failure tailCount_ is not cleared, so the tail is written again by the next
        // call.
        if (produced > room - written)
            return -1;
        for (int c = 0; c < outputChannels_; ++c)
            std::memcpy(out[c] + written, frame->extended_data[c], static_cast<std::size_t>(produced) * sizeof(float));
    } else {
        float* planes[AV_NUM_DATA_POINTERS] = {};
        // At most AV_NUM_DATA_POINTERS output planes are passed to the resampler.
        for (int c = 0; c < outputChannels_ && c < AV_NUM_DATA_POINTERS; ++c)
            planes[c] = out[c] + written;
        produced = swr_convert(context_, reinterpret_cast<std::uint8_t**>(planes), room - written,
                               const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (produced < 0)
            return produced; // the tail stays for the next frame
    }
    // The tail is consumed only after a successful conversion.
    tailCount_ = 0;
    return written + produced;
}

void FrameConverter::reset()
{
    tailCount_ = 0;
    // Reinitializing drops the resampler's buffered samples, and the tail is discarded too. If
    // that fails, the context is freed and frames with unchanged parameters are refused until one
    // with new parameters arrives.
    if (context_ && swr_init(context_) < 0) {
        swr_free(&context_);
        ready_ = false;
    }
}
