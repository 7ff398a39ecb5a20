#pragma once

#include "platform/audio/AudioNode.h"
#include "platform/audio/LockFreeRing.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Plays scheduled PCM buffers one after another. Scheduling and the transport work from
// any thread; the render thread sees them through lock-free rings and atomics.
class AudioPlayerNode final : public AudioNode {
public:
    // Told true when the buffer was played to its end, false when a stop discarded it. Runs
    // on the engine's callback thread, never on the device's real-time thread.
    using Completion = std::function<void(bool playedToEnd)>;

    // At most this many buffers wait at once; beyond it a buffer is discarded at once.
    static constexpr std::size_t maximumScheduledBuffers = 256;

    AudioPlayerNode() = default;
    ~AudioPlayerNode() override = default;

    // The buffer must stay unchanged until its completion has run.
    void scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, Completion completion = {});

    void play();
    void pause();
    // Discards every scheduled buffer (their completions are told so once the render thread
    // has let go of them) and resets the player time to 0 for the next play.
    void stop();
    // Rendering needs no warming up; kept for the callers' symmetry with play.
    void prepare(std::uint32_t frameCount);
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }

    // The engine's render time of what is heard now (what the output still holds has been
    // rendered, not heard), while the engine runs and has rendered. On the thread that
    // starts the engine.
    std::optional<AudioTime> lastRenderTime() const;
    // The frames this node had played since it last started from a stop when the engine's
    // render time was nodeTime, at its rate; none while it does not play. An empty time
    // stands for the last frame rendered.
    std::optional<AudioTime> playerTime(const AudioTime& nodeTime) const;
    // Frames scheduled since the last stop and not yet played (for tests and benchmarks).
    std::int64_t queuedFrameCount() const;

    // The engine's callback thread: runs the completions of buffers the render thread is done
    // with, those played to their end once heard: when the engine has heard heardFrames
    // frames. A stop tells the rest at once.
    void deliverCompletions(std::int64_t heardFrames = std::numeric_limits<std::int64_t>::max());
    // The engine frame by which the next completion held back is heard, if any.
    std::optional<std::int64_t> nextCompletionFrame() const;
    // The engine frame at which the buffer being rendered ends, rendered on without a break;
    // none when no buffer is being rendered.
    std::optional<std::int64_t> renderingEndFrame() const;

protected:
    void render(float* const* planes, int channelCount, std::uint32_t frameCount) override;
    std::int64_t renderableFrames() override;
    // What was rendered from engineFrame on is rendered again: the buffers it came from
    // are still held, as their completions wait until they are heard.
    bool rewindTo(std::int64_t engineFrame, bool apply) override;

private:
    struct Scheduled {
        std::uint64_t id = 0;
        const PCMBuffer* buffer = nullptr;
        std::uint64_t epoch = 0;
    };
    struct Done {
        std::uint64_t id = 0;
        bool played = false;
        std::uint64_t epoch = 0;
        std::int64_t endFrame = 0; // the engine frame after the buffer's last
    };
    // A stretch of one buffer rendered at one go, from the engine frame given on.
    struct Segment {
        Scheduled entry;
        std::uint32_t offset = 0;
        std::uint32_t frames = 0;
        std::int64_t engineFrame = 0;
        std::int64_t sampleTime = 0;
    };
    // More than an output ever holds: a stretch per buffer and render.
    static constexpr std::size_t segmentCapacity = 1024;
    struct Pending {
        std::uint64_t id;
        std::shared_ptr<const PCMBuffer> buffer;
        Completion completion;
    };

    void wakeCallbackThread();
    void finish(const Scheduled& entry, bool played, std::int64_t endFrame = 0);
    void publish(std::int64_t sampleTime, std::int64_t engineFrame);
    // Render thread (or with it excluded): the next buffer to play, if any.
    bool takeNext();
    // Render thread (or with it excluded), after the current buffer changed or moved on.
    void publishRenderingEnd(std::int64_t engineFrame);
    void logSegment(std::uint32_t frames, std::int64_t engineFrame);

    // Control side, never touched by the render thread.
    mutable std::mutex control_;
    std::deque<Pending> pending_;
    std::vector<std::uint64_t> refused_;
    std::deque<Done> unheard_; // played, not heard yet, in order
    std::uint64_t nextId_ = 1;

    // Hand-over.
    std::atomic<std::uint64_t> stopEpoch_{0};
    std::atomic<bool> playing_{false};
    LockFreeRing<Scheduled, maximumScheduledBuffers> toRender_;
    LockFreeRing<Done, 2 * maximumScheduledBuffers> rendered_;
    std::atomic<std::int64_t> scheduledFrames_{0}; // since the last stop
    std::atomic<std::int64_t> consumedFrames_{0};  // since the render thread saw it
    // The sample time and the engine frame it was reached at, read as a pair: the sequence
    // is odd while they change.
    std::atomic<std::uint64_t> publishedSequence_{0};
    std::atomic<std::int64_t> publishedSampleTime_{0};
    std::atomic<std::int64_t> publishedEngineFrame_{0};
    std::atomic<std::uint64_t> publishedEpoch_{0};
    std::atomic<std::int64_t> renderingEnd_{-1}; // none below 0

    // Render thread only.
    Scheduled current_{};
    std::uint32_t offset_ = 0;
    std::uint64_t handledEpoch_ = 0;
    std::int64_t sampleTime_ = 0;
    // Buffers taken back by a rewind, played again before the ring's.
    std::array<Scheduled, maximumScheduledBuffers> replay_{};
    std::size_t replayCount_ = 0;
    std::size_t replayNext_ = 0;
    // What was rendered lately, oldest first from segmentFirst_.
    std::array<Segment, segmentCapacity> segments_{};
    std::size_t segmentFirst_ = 0;
    std::size_t segmentCount_ = 0;
};

} // namespace platform
