#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>

namespace platform {

// What an output pulls its samples from. Called on the output's real-time thread: the
// implementation never blocks, allocates, logs or takes a lock another thread may hold.
class AudioRenderSource {
public:
    virtual ~AudioRenderSource() = default;
    virtual void renderOutput(float* const* planes, int channelCount, std::uint32_t frameCount) = 0;
    // The same, for an output that applies the volume itself: the mixer's volume is left out.
    virtual void renderOutputWithoutVolume(float* const* planes, int channelCount, std::uint32_t frameCount)
    {
        renderOutput(planes, channelCount, frameCount);
    }
    // How many frames there are to render now: past them only silence would come (a player
    // waiting for its next fill). Same thread and rules as renderOutput.
    virtual std::int64_t renderableFrames() { return std::numeric_limits<std::int64_t>::max(); }
    // Takes back the last frames rendered, at most `frames`: what renders next is what came
    // after the frame that many frames back, rendered afresh (with the equalizer as it is
    // now). Answers how many were taken back. Called by the output while no render runs.
    virtual std::uint32_t rewindOutput(std::uint32_t /*frames*/) { return 0; }
    // The output has news the source looks at soon (its device went away): from any
    // thread, the real-time one too; never blocks.
    virtual void outputChanged() {}
};

// Where an engine's mixed signal goes. The implementation is chosen when the engine is
// made: a sound device, manual rendering pulled by the caller, or a silent clock.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Begins pulling from the source in the given format.
    virtual std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) = 0;
    // Once it returns, no render is in flight and none follows until the next start.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // True once a started device has gone away (unplugged, server gone).
    virtual bool isLost() const { return false; }
    // Whether the output tells its source of its loss (outputChanged) as it comes. One that
    // cannot is looked at (isLost) about once a second while a player node plays.
    virtual bool reportsLoss() const { return false; }
    // Whether anything is to be heard. A device that costs the system while it plays
    // silence (the sound server wakes for every block) lets go of it while not; outputs
    // without such a cost ignore it. Called while started, never on the real-time thread.
    // finishQueued: nothing more is to come (the end of the audio, not a pause), so what is
    // queued is played to its end first.
    virtual void setAudible(bool /*audible*/, bool /*finishQueued*/ = false) {}
    // Drops what the device has queued but not yet played, so that what is rendered next
    // sounds at once (after a seek); the same rules as setAudible.
    virtual void discardQueued() {}
    // Frames handed to the output that are not heard yet: rendered ones still queued on
    // the way to the speaker. What is heard is this far behind what was rendered. Called
    // while started, never on the real-time thread; 0 where the output cannot tell.
    virtual std::int64_t latencyFrames() { return 0; }
    // The volume (0 to 1) of what is played. An output that applies it itself (the sound
    // server's own volume for the stream, heard at once whatever is queued) renders through
    // renderOutputWithoutVolume; the others ignore it, and the engine's mixer applies it. Any
    // time, also before a start; never on the real-time thread.
    virtual void setVolume(float /*volume*/) {}
    // What is rendered has changed (the equalizer's settings): an output that queues much
    // ahead replaces what it holds and has not played by a fresh render. Same rules as
    // setAudible.
    virtual void rewriteQueued() {}
    // What to play through when this output cannot start, or none.
    virtual std::unique_ptr<AudioOutput> makeFallback() const { return nullptr; }
};

// The default output: the system's default sound device.
std::unique_ptr<AudioOutput> makeDeviceOutput();

} // namespace platform
