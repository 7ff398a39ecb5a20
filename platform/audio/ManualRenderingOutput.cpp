/*
 * Pull-driven output in which start records a render source and format under a mutex, stop clears
 * the source, and render has that source fill the caller's buffer directly. Render holds the mutex
 * while the source runs, so no render is in progress once stop returns.
 */
#include "platform/audio/ManualRenderingOutput.h"

#include <algorithm>

namespace platform {

std::expected<void, Error> ManualRenderingOutput::start(AudioFormat format, AudioRenderSource& source)
{
    if (!format.isValid())
        return std::unexpected(Error{QStringLiteral("ManualRenderingOutput"), -2,
                                     {{Error::descriptionKey, QStringLiteral("Invalid output format")}}});
    std::lock_guard lock(mutex_);
    source_ = &source;
    format_ = format;
    return {};
}

void ManualRenderingOutput::stop()
{
    std::lock_guard lock(mutex_);
    source_ = nullptr;
}

bool ManualRenderingOutput::isRunning() const
{
    std::lock_guard lock(mutex_);
    return source_ != nullptr;
}

AudioFormat ManualRenderingOutput::format() const
{
    std::lock_guard lock(mutex_);
    return format_;
}

std::uint32_t ManualRenderingOutput::render(PCMBuffer& buffer, std::uint32_t frameCount)
{
    std::lock_guard lock(mutex_);
    // With no source or a channel mismatch, the buffer is marked empty rather than partly written.
    if (!source_ || buffer.channelCount() != format_.channelCount) {
        buffer.setFrameLength(0);
        return 0;
    }
    frameCount = std::min(frameCount, buffer.frameCapacity());
    source_->renderOutput(buffer.floatChannelData(), buffer.channelCount(), frameCount);
    buffer.setFrameLength(frameCount);
    return frameCount;
}

} // namespace platform
