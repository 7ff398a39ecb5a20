#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/OperationQueue.h"

#include <memory>

class AudioPlayer;

// Decodes the next stretch of a player's file into one buffer. Runs on the player's
// fillBufferQueue; the fills of one player follow one another, each continuing the file
// where the previous one stopped.
class FillBufferOperation : public platform::Operation {
public:
    // The buffer's frame length is expected to be 0 already.
    FillBufferOperation(std::shared_ptr<AudioPlayer> audioPlayer, std::shared_ptr<platform::PCMBuffer> buffer);

    const std::shared_ptr<AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    // The buffer that was filled; a replacement when the first frame outgrew the original.
    // Read by the completion, after main() has returned.
    const std::shared_ptr<platform::PCMBuffer>& buffer() const { return buffer_; }
    bool reachedEndOfFile() const { return reachedEndOfFile_; }

    static constexpr const char* decodeErrorLine = "decode audio error, skip packet";
    static constexpr const char* resampleErrorLine = "audio resample failed";

protected:
    void main() override;

private:
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::shared_ptr<platform::PCMBuffer> buffer_;
    bool reachedEndOfFile_ = false;
};
