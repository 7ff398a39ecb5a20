#include "engine/FillBufferOperation.h"

#include "engine/AudioPlayer.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

FillBufferOperation::FillBufferOperation(std::shared_ptr<AudioPlayer> audioPlayer,
                                         std::shared_ptr<platform::PCMBuffer> buffer)
    : audioPlayer_(std::move(audioPlayer)), buffer_(std::move(buffer))
{
}

namespace {

// One packet and one frame serve a whole run; both are freed however the run ends.
struct WorkingState {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~WorkingState()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

constexpr int maxOutputChannels = 2;

} // namespace

void FillBufferOperation::main()
{
    WorkingState state;
    if (!state.packet || !state.frame || isCancelled())
        return;

    AudioPlayer& player = *audioPlayer_;
    AVFormatContext* const formatContext = player.formatContext();
    AVCodecContext* const codecContext = player.codecContext();
    const auto format = player.audioOutputFormat();
    if (!formatContext || !codecContext || !format || !player.audioStreamIndex())
        return;
    const int streamIndex = *player.audioStreamIndex();
    const int channels = format->channelCount;
    if (channels < 1 || channels > maxOutputChannels || buffer_->channelCount() != channels)
        return;

    float* positions[maxOutputChannels] = {};
    auto takePositions = [&] {
        for (int i = 0; i < channels; ++i)
            positions[i] = buffer_->channel(i) + buffer_->frameLength();
    };
    takePositions();
    if (isCancelled())
        return;

    std::uint32_t maxFrames = 0;
    FrameConverter& converter = player.frameConverter();
    AudioPlayer::CarriedSamples& carried = player.carriedSamples();
    carried.planes.resize(static_cast<std::size_t>(channels));
    bool full = false;

    // Writes count samples per channel from planes into the buffer, as far as there is room,
    // and keeps the rest (at the front of the carried planes) for the next fill.
    auto place = [&](float* const* planes, std::uint32_t count) {
        const std::uint32_t room = buffer_->frameCapacity() - buffer_->frameLength();
        const std::uint32_t taken = std::min(room, count);
        for (int i = 0; i < channels; ++i) {
            std::memcpy(positions[i], planes[i], taken * sizeof(float));
            positions[i] += taken;
        }
        buffer_->setFrameLength(buffer_->frameLength() + taken);
        return taken;
    };

    // Room for a frame of f samples: an empty buffer too small for it is replaced by one of
    // exactly its size, which the completion schedules instead.
    auto makeRoom = [&](std::uint32_t f) {
        if (buffer_->frameLength() == 0 && f > buffer_->frameCapacity()) {
            buffer_ = std::make_shared<platform::PCMBuffer>(*format, f);
            takePositions();
        }
    };

    auto noteFrame = [&](std::uint32_t f) {
        maxFrames = std::max(maxFrames, f);
        full = buffer_->frameCapacity() < buffer_->frameLength() + maxFrames;
    };

    // What the previous fill could not take comes first.
    if (carried.frameCount > 0) {
        const std::uint32_t count = carried.frameCount;
        makeRoom(count);
        float* planes[maxOutputChannels] = {};
        for (int i = 0; i < channels; ++i)
            planes[i] = carried.planes[static_cast<std::size_t>(i)].data();
        place(planes, count); // an empty buffer takes all of it
        carried.frameCount = 0;
        noteFrame(count);
    }

    // Converts or copies a decoded frame; what does not fit goes into the carried planes and
    // the part that fits then moves into the buffer.
    auto handleFrame = [&](AVFrame* frame) {
        const int needed = converter.samplesFor(frame);
        if (needed < 0) {
            platform::log(QString::fromLatin1(resampleErrorLine));
            return;
        }
        const auto f = static_cast<std::uint32_t>(needed);
        makeRoom(f);

        const std::uint32_t room = buffer_->frameCapacity() - buffer_->frameLength();
        const bool direct = carried.frameCount == 0 && f <= room;
        float* out[maxOutputChannels] = {};
        for (int i = 0; i < channels; ++i) {
            if (direct) {
                out[i] = positions[i];
            } else {
                auto& plane = carried.planes[static_cast<std::size_t>(i)];
                if (plane.size() < carried.frameCount + f)
                    plane.resize(carried.frameCount + f);
                out[i] = plane.data() + carried.frameCount;
            }
        }

        const int result = converter.convert(frame, out, needed);
        if (result < 0) {
            platform::log(QString::fromLatin1(resampleErrorLine));
            return;
        }
        const auto written = static_cast<std::uint32_t>(result);

        if (direct) {
            for (int i = 0; i < channels; ++i)
                positions[i] += written;
            buffer_->setFrameLength(buffer_->frameLength() + written);
        } else {
            carried.frameCount += written;
            // Only an empty carry can have room waiting for it in the buffer.
            if (room > 0) {
                float* planes[maxOutputChannels] = {};
                for (int i = 0; i < channels; ++i)
                    planes[i] = carried.planes[static_cast<std::size_t>(i)].data();
                const std::uint32_t taken = place(planes, carried.frameCount);
                carried.frameCount -= taken;
                for (int i = 0; i < channels; ++i)
                    std::memmove(planes[i], planes[i] + taken, carried.frameCount * sizeof(float));
            }
        }
        noteFrame(f);
    };

    while (!full) {
        av_packet_unref(state.packet);
        if (av_read_frame(formatContext, state.packet) < 0) {
            reachedEndOfFile_ = true;
            break;
        }
        if (state.packet->stream_index == streamIndex) {
            av_frame_unref(state.frame);
            if (avcodec_send_packet(codecContext, state.packet) != 0) {
                platform::log(QString::fromLatin1(decodeErrorLine));
            } else {
                // Every frame of the packet is taken, also once the buffer is full.
                while (avcodec_receive_frame(codecContext, state.frame) == 0)
                    handleFrame(state.frame);
                if (full)
                    break;
            }
        }
        if (isCancelled())
            break;
    }
    av_packet_unref(state.packet);
    // At the end of the file the decoder is not drained: what it still holds is not delivered.
}
