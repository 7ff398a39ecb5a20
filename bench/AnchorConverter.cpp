/*
 * Converts decoded audio frames to one fixed sample format, channel count and rate, writing one
 * byte buffer per output channel. convert compares each frame with the input it was set up for and
 * calls setUp again whenever the format, rate or layout changes. When the old resampler changed
 * the rate, setUp first drains the samples it still holds into held_, and the next convert places
 * those ahead of its own output. Float planar input already at the target rate, with enough
 * channels, skips the resampler and has its first planes copied directly.
 */
#include "bench/AnchorConverter.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace bench {

AnchorConverter::AnchorConverter(AVSampleFormat format, int channels, int rate, bool copyFloatPlanar)
    : format_(format), channels_(channels), rate_(rate), copyFloatPlanar_(copyFloatPlanar),
      held_(static_cast<std::size_t>(channels))
{
}

AnchorConverter::~AnchorConverter()
{
    swr_free(&resampler_);
    av_channel_layout_uninit(&inLayout_);
}

bool AnchorConverter::setUp(const AVFrame* frame)
{
    const int bytes = av_get_bytes_per_sample(format_);
    if (resampler_ && inRate_ != rate_) {
        // Counts the output the old resampler can still produce with no further input.
        const int pending = swr_get_out_samples(resampler_, 0);
        if (pending > 0) {
            std::vector<std::uint8_t*> planes(held_.size());
            for (std::size_t c = 0; c < held_.size(); ++c) {
                // Grows each held buffer to fit the samples already held plus the pending ones,
                // and writes after them.
                held_[c].resize(static_cast<std::size_t>(heldCount_ + pending) * static_cast<std::size_t>(bytes));
                planes[c] = held_[c].data() + static_cast<std::size_t>(heldCount_) * static_cast<std::size_t>(bytes);
            }
            if (const int flushed = swr_convert(resampler_, planes.data(), pending, nullptr, 0); flushed > 0)
                heldCount_ += flushed;
        }
    }
    // Whatever the old resampler was, it is dropped here.
    swr_free(&resampler_);
    av_channel_layout_uninit(&inLayout_);
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    if (av_channel_layout_copy(&inLayout_, &frame->ch_layout) < 0)
        return false;
    const int inChannels = frame->ch_layout.nb_channels;
    // For example, six-channel float planar input at the target rate, with two output channels,
    // copies the first two planes and drops the rest.
    copying_ = copyFloatPlanar_ && frame->format == AV_SAMPLE_FMT_FLTP && frame->sample_rate == rate_
        && inChannels >= channels_;
    if (copying_)
        return true;
    AVChannelLayout in{}, out{};
    // A layout with no channel order is replaced by the default layout for its channel count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, inChannels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return false;
    av_channel_layout_default(&out, channels_);
    const int made = swr_alloc_set_opts2(&resampler_, &out, format_, rate_, &in,
                                         static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    // Fails when either allocation or initialisation fails.
    return made >= 0 && swr_init(resampler_) >= 0;
}

int AnchorConverter::convert(const AVFrame* frame, std::vector<std::vector<std::uint8_t>>& out)
{
    if (frame->ch_layout.nb_channels < 1)
        return -1;
    if (frame->format != inFormat_ || frame->sample_rate != inRate_
        || av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
        if (!setUp(frame)) {
            inFormat_ = -1; // tried again at the next frame
            return -1;
        }
    }
    if (!copying_ && !resampler_)
        return -1;
    const auto bytes = static_cast<std::size_t>(av_get_bytes_per_sample(format_));
    // Held samples plus the resampler's upper bound for this frame's output.
    const int room = heldCount_ + (copying_ ? frame->nb_samples : swr_get_out_samples(resampler_, frame->nb_samples));
    out.resize(static_cast<std::size_t>(channels_));
    std::vector<std::uint8_t*> planes(out.size());
    for (std::size_t c = 0; c < out.size(); ++c) {
        // Buffers only grow, so a caller that reuses out avoids reallocating.
        if (out[c].size() < static_cast<std::size_t>(room) * bytes)
            out[c].resize(static_cast<std::size_t>(room) * bytes);
        // Held samples go first in each channel, and new output follows them.
        if (heldCount_ > 0)
            std::memcpy(out[c].data(), held_[c].data(), static_cast<std::size_t>(heldCount_) * bytes);
        planes[c] = out[c].data() + static_cast<std::size_t>(heldCount_) * bytes;
    }
    int made = 0;
    if (copying_) {
        made = frame->nb_samples;
        for (std::size_t c = 0; c < out.size(); ++c)
            std::memcpy(planes[c], frame->extended_data[c], static_cast<std::size_t>(made) * bytes);
    } else {
        made = swr_convert(resampler_, planes.data(), room - heldCount_,
                           const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made < 0)
            return made;
    }
    // Returns the per-channel sample count, held plus new, and empties the held store.
    return std::exchange(heldCount_, 0) + made;
}

} // namespace bench
