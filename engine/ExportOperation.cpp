/*
 * Runs one export. It reads the container's packets, decodes those of the exported stream,
 * converts the frames into float buffers holding bufferSeconds of output, and writes each buffer
 * once it could not take another frame of the largest size seen. The loop ends at end of file, on
 * cancellation or on a failed write. Every exit goes through finish, which frees the libav objects
 * and closes the file, removing it when closing failed. Two buffers alternate through released so
 * that allocations are reused. Progress goes to progressBlock every progressInterval frames and at
 * end of file.
 */
#include "engine/ExportOperation.h"

#include "engine/AudioExporter.h"
#include "platform/foundation/Log.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

ExportOperation::ExportOperation(std::shared_ptr<AudioExporter> exporter) : audioExporter(std::move(exporter)) {}

void ExportOperation::releaseExporter()
{
    audioExporter.reset();
    // The hook is replaced with a no-op instead of being cleared, so a late call still has
    // something to call.
    progressBlock = [](float) {};
}

void ExportOperation::main()
{
    AudioExporter& exporter = *audioExporter;
    AVFormatContext* format = exporter.formatContext();
    AVCodecContext* decoder = exporter.codecContext();
    FrameConverter& converter = exporter.frameConverter();
    platform::AudioFileWriter* file = exporter.outputFile();
    // These optionals are dereferenced unchecked: the exporter must hold a stream index, channel
    // count, rate and format before the operation runs.
    const int streamIndex = *exporter.audioStreamIndex();
    const int channelCount = static_cast<int>(*exporter.outputChannelCount());
    const double sampleRate = *exporter.outputSampleRate();
    const platform::AudioFormat outputFormat = *exporter.audioOutputFormat();

    // For example, 10 s at 44100 Hz gives 441000 frames per buffer.
    const auto capacity = static_cast<std::uint32_t>(bufferSeconds * sampleRate);
    // format->duration is in AV_TIME_BASE units (microseconds), so dividing by one million gives
    // seconds.
    const float duration = static_cast<float>(format->duration) / 1000000.0f;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Every way out frees the packet and frame and finishes the file, so that the file is
    // complete before the end is reported.
    auto finish = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        auto closed = file->close();
        if (closed || isCancelled()) // a cancel removes the file itself
            return;
        // Only the first failure is logged and flagged; a write error that was already reported
        // keeps its message.
        if (!failedWrite_.load()) {
            platform::log(failedToWritePrefix + closed.error().localizedDescription());
            failedWrite_.store(true);
        }
        // A file whose end could not be written has no index, and nothing plays it.
        if (const auto& path = exporter.outputPath(); path && QFile::remove(*path))
            platform::log(removedUnreadablePrefix + QUrl::fromLocalFile(*path).toString(QUrl::FullyEncoded));
    };
    // A failed allocation or an early cancel still goes through finish, so the output file is
    // closed.
    if (!packet || !frame || isCancelled()) {
        finish();
        return;
    }

    std::unique_ptr<platform::PCMBuffer> buffer;
    // A released buffer of the same size serves again: fresh pages for every ten seconds of
    // audio cost more than the encoding.
    std::unique_ptr<platform::PCMBuffer> released;
    std::vector<float*> positions(static_cast<std::size_t>(channelCount));
    auto beginBuffer = [&](std::uint32_t frames) {
        // Reuse needs the same capacity, so a buffer grown for one oversized frame is not reused
        // for a normal ten-second buffer.
        if (released && released->frameCapacity() == frames) {
            buffer = std::move(released);
            buffer->setFrameLength(0);
        } else {
            buffer = std::make_unique<platform::PCMBuffer>(outputFormat, frames);
        }
        // positions start at each channel's beginning and advance with every conversion, so the
        // next frame lands after the last one.
        for (int c = 0; c < channelCount; ++c)
            positions[static_cast<std::size_t>(c)] = buffer->channel(c);
    };
    auto write = [&]() -> bool {
        if (auto written = file->writeFromBuffer(*buffer); !written) {
            platform::log(failedToWritePrefix + written.error().localizedDescription());
            failedWrite_.store(true);
            return false;
        }
        return true;
    };

    std::uint32_t largestFrame = 0;
    std::int64_t convertedTotal = 0;
    std::int64_t receivedCount = 0;
    bool endOfFile = false;

    for (;;) {
        beginBuffer(capacity);
        bool full = false;
        bool writeFailed = false;
        if (!isCancelled()) {
            for (;;) {
                // The previous packet is released before each read.
                av_packet_unref(packet);
                if (av_read_frame(format, packet) < 0) {
                    platform::log(endOfFileText);
                    progressBlock(1.0f);
                    endOfFile = true;
                    break;
                }
                if (packet->stream_index == streamIndex) {
                    av_frame_unref(frame);
                    // A packet the decoder refuses is logged and skipped, and reading goes on.
                    if (avcodec_send_packet(decoder, packet) != 0) {
                        platform::log(decodeErrorText);
                    } else {
                        while (avcodec_receive_frame(decoder, frame) == 0) {
                            // The samples this frame gives at the output rate (its own count
                            // while the rates agree).
                            const int needed = converter.samplesFor(frame);
                            const auto n = static_cast<std::uint32_t>(std::max(needed, 0));
                            // When a buffer already holds samples and the next frame will not fit
                            // in what is left, that buffer is written first. Example: at capacity
                            // 441000 and length 440500, a frame needing 1152 samples forces a
                            // write and a fresh buffer.
                            if (needed >= 0 && buffer->frameLength() > 0
                                && n > buffer->frameCapacity() - buffer->frameLength()) {
                                if (!write()) {
                                    writeFailed = true;
                                    break;
                                }
                                released = std::move(buffer);
                                beginBuffer(capacity);
                                full = false; // that buffer's fullness went with it
                            }
                            // A frame larger than a whole buffer gets an empty buffer of exactly
                            // its size, so convert is never given less room than it needs.
                            if (needed >= 0 && buffer->frameLength() == 0 && n > buffer->frameCapacity())
                                beginBuffer(n);
                            // A negative count from samplesFor is treated as a failed conversion
                            // without calling convert.
                            const int converted = needed < 0 ? needed : converter.convert(frame, positions.data(), needed);
                            largestFrame = std::max(largestFrame, n);
                            if (converted < 0) {
                                platform::log(resampleFailedText);
                            } else {
                                buffer->setFrameLength(buffer->frameLength() + static_cast<std::uint32_t>(converted));
                                for (auto& position : positions)
                                    position += converted;
                                convertedTotal += converted;
                            }
                            // Frames are counted even when their conversion failed, so progress
                            // reports keep their rhythm.
                            ++receivedCount;
                            if (receivedCount % progressInterval == 0)
                                progressBlock(static_cast<float>(static_cast<double>(convertedTotal) / sampleRate
                                                                 / static_cast<double>(duration)));
                            // The buffer counts as full once the largest frame so far might not
                            // fit, which ends the read loop and has the buffer written.
                            if (buffer->frameCapacity() < buffer->frameLength() + largestFrame)
                                full = true;
                            av_frame_unref(frame);
                        }
                    }
                }
                if (writeFailed || full || isCancelled())
                    break;
            }
        }
        // The last, possibly partial, buffer is written at end of file or on cancel too; after a
        // failed mid-loop write it is not written again.
        if (writeFailed || !write()) {
            finish();
            return;
        }
        // The written buffer is kept so that the next beginBuffer can reuse it.
        released = std::move(buffer);
        if (endOfFile || isCancelled()) {
            finish();
            return;
        }
    }
}
