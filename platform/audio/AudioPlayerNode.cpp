#include "platform/audio/AudioPlayerNode.h"

#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioEngineCore.h"

#include <algorithm>
#include <cstring>

namespace platform {

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PCMBuffer> buffer, Completion completion)
{
    if (!buffer)
        return;
    // The engine hears of a node's first audio (the output becomes audible) and of a refusal;
    // a buffer queued behind others changes nothing for it until it is played.
    bool news = queuedFrameCount() == 0;
    {
        std::lock_guard lock(control_);
        const std::uint64_t id = nextId_++;
        const Scheduled entry{id, buffer.get(), stopEpoch_.load(std::memory_order_acquire)};
        const auto frames = static_cast<std::int64_t>(buffer->frameLength());
        pending_.push_back(Pending{id, std::move(buffer), std::move(completion)});
        if (pending_.size() > maximumScheduledBuffers || !toRender_.push(entry)) {
            refused_.push_back(id);
            news = true;
        } else {
            scheduledFrames_.fetch_add(frames, std::memory_order_acq_rel);
        }
    }
    if (news)
        wakeCallbackThread();
}

// The engine's callback thread hears of every change, and lets the output's device rest
// while no node plays.
void AudioPlayerNode::play()
{
    playing_.store(true, std::memory_order_release);
    wakeCallbackThread();
}

void AudioPlayerNode::pause()
{
    playing_.store(false, std::memory_order_release);
    wakeCallbackThread();
}

void AudioPlayerNode::stop()
{
    // Only audio still to come is dropped from the output's queue (a seek); after the end
    // of the file (a rewind) what the output holds plays out.
    const bool held = queuedFrameCount() > 0;
    {
        std::lock_guard lock(control_);
        playing_.store(false, std::memory_order_release);
        scheduledFrames_.store(0, std::memory_order_release);
        stopEpoch_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (core_ && held)
        core_->nodeStops.fetch_add(1, std::memory_order_acq_rel);
    wakeCallbackThread();
}

void AudioPlayerNode::prepare(std::uint32_t) {}

std::optional<AudioTime> AudioPlayerNode::lastRenderTime() const
{
    if (!core_ || !engine_ || !core_->running.load(std::memory_order_acquire) || !core_->hasRendered.load(std::memory_order_acquire))
        return std::nullopt;
    return AudioTime{engine_->heardFrames(), core_->sampleRate.load(std::memory_order_acquire)};
}

std::optional<AudioTime> AudioPlayerNode::playerTime(const AudioTime& nodeTime) const
{
    if (!isPlaying())
        return std::nullopt;
    // Until the render thread has seen the latest stop, the time since that stop is 0.
    const std::uint64_t epoch = publishedEpoch_.load(std::memory_order_acquire);
    std::int64_t sampleTime = 0, engineFrame = 0;
    for (std::uint64_t sequence = 1; sequence & 1;) {
        sequence = publishedSequence_.load(std::memory_order_acquire);
        sampleTime = publishedSampleTime_.load(std::memory_order_relaxed);
        engineFrame = publishedEngineFrame_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (publishedSequence_.load(std::memory_order_relaxed) != sequence)
            sequence = 1;
    }
    const double rate = outputFormat_.isValid() ? outputFormat_.sampleRate
                                                : (core_ ? core_->sampleRate.load(std::memory_order_acquire) : 0);
    if (epoch != stopEpoch_.load(std::memory_order_acquire))
        return AudioTime{0, rate};
    // What this node rendered after nodeTime is not counted yet.
    if (nodeTime.sampleRate > 0)
        sampleTime = std::max<std::int64_t>(sampleTime - std::max<std::int64_t>(engineFrame - nodeTime.sampleTime, 0), 0);
    return AudioTime{sampleTime, rate};
}

// Render thread only.
void AudioPlayerNode::publish(std::int64_t sampleTime, std::int64_t engineFrame)
{
    const std::uint64_t sequence = publishedSequence_.load(std::memory_order_relaxed);
    publishedSequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    publishedSampleTime_.store(sampleTime, std::memory_order_relaxed);
    publishedEngineFrame_.store(engineFrame, std::memory_order_relaxed);
    publishedSequence_.store(sequence + 2, std::memory_order_release);
}

void AudioPlayerNode::wakeCallbackThread()
{
    if (core_)
        core_->wake.release();
}

std::int64_t AudioPlayerNode::queuedFrameCount() const
{
    const std::uint64_t epoch = stopEpoch_.load(std::memory_order_acquire);
    const std::int64_t scheduled = scheduledFrames_.load(std::memory_order_acquire);
    if (publishedEpoch_.load(std::memory_order_acquire) != epoch)
        return scheduled;
    return std::max<std::int64_t>(scheduled - consumedFrames_.load(std::memory_order_acquire), 0);
}

void AudioPlayerNode::finish(const Scheduled& entry, bool played, std::int64_t endFrame)
{
    // The ring is twice the number of buffers that can be out at once: it never overflows.
    rendered_.push(Done{entry.id, played, entry.epoch, endFrame});
}

void AudioPlayerNode::render(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    bool finished = false;
    bool discarded = false;
    // The engine time of this block's first frame.
    const std::int64_t startFrame = core_ ? core_->renderedFrames.load(std::memory_order_acquire) : 0;
    const std::uint64_t epoch = stopEpoch_.load(std::memory_order_acquire);
    if (epoch != handledEpoch_) {
        if (current_.buffer && current_.epoch < epoch) {
            finish(current_, false);
            current_ = {};
            discarded = true;
        }
        for (; replayNext_ < replayCount_; ++replayNext_) {
            finish(replay_[replayNext_], false);
            discarded = true;
        }
        replayCount_ = replayNext_ = 0;
        segmentCount_ = 0;
        Scheduled next;
        while (toRender_.peek(next) && next.epoch < epoch) {
            toRender_.pop(next);
            finish(next, false);
            discarded = true;
        }
        handledEpoch_ = epoch;
        renderingEnd_.store(-1, std::memory_order_release);
        sampleTime_ = 0;
        consumedFrames_.store(0, std::memory_order_release);
        publish(0, startFrame);
        publishedEpoch_.store(epoch, std::memory_order_release);
    }

    std::uint32_t done = 0;
    std::int64_t firstEnd = -1; // the engine frame after the first buffer finished here
    if (playing_.load(std::memory_order_acquire)) {
        while (done < frameCount) {
            if (!current_.buffer && !takeNext())
                break;
            const PCMBuffer& buffer = *current_.buffer;
            const std::uint32_t length = buffer.frameLength();
            const std::uint32_t n = std::min(frameCount - done, length - std::min(offset_, length));
            const int sourceChannels = buffer.channelCount();
            for (int c = 0; c < channelCount && n > 0; ++c) {
                // A mono buffer feeds every output channel; extra buffer channels are dropped.
                const float* source = buffer.channel(std::min(c, sourceChannels - 1)) + offset_;
                std::memcpy(planes[c] + done, source, n * sizeof(float));
            }
            logSegment(n, startFrame + done);
            offset_ += n;
            done += n;
            sampleTime_ += n;
            consumedFrames_.fetch_add(n, std::memory_order_acq_rel);
            if (offset_ >= length) {
                finish(current_, true, startFrame + done);
                if (!finished)
                    firstEnd = startFrame + done;
                current_ = {};
                finished = true;
            }
        }
        if (done > 0)
            publish(sampleTime_, startFrame + done);
        publishRenderingEnd(startFrame + done);
    }
    for (int c = 0; c < channelCount; ++c)
        std::memset(planes[c] + done, 0, (frameCount - done) * sizeof(float));
    // A discarded buffer's completion is told at once; one played to its end once heard,
    // unless the callback thread already wakes before.
    if (discarded || (finished && !(core_ && firstEnd >= core_->wakeBy.load(std::memory_order_seq_cst))))
        wakeCallbackThread();
}

void AudioPlayerNode::publishRenderingEnd(std::int64_t engineFrame)
{
    const std::int64_t end = current_.buffer ? engineFrame + (current_.buffer->frameLength() - std::min(offset_, current_.buffer->frameLength())) : -1;
    renderingEnd_.store(end, std::memory_order_release);
}

std::optional<std::int64_t> AudioPlayerNode::renderingEndFrame() const
{
    const std::int64_t end = renderingEnd_.load(std::memory_order_acquire);
    return end >= 0 ? std::optional(end) : std::nullopt;
}

bool AudioPlayerNode::takeNext()
{
    if (replayNext_ < replayCount_)
        current_ = replay_[replayNext_++];
    else if (!toRender_.pop(current_))
        return false;
    offset_ = 0;
    return true;
}

void AudioPlayerNode::logSegment(std::uint32_t frames, std::int64_t engineFrame)
{
    if (segmentCount_ > 0) {
        Segment& last = segments_[(segmentFirst_ + segmentCount_ - 1) % segmentCapacity];
        if (last.entry.id == current_.id && last.offset + last.frames == offset_ && last.engineFrame + last.frames == engineFrame) {
            last.frames += frames;
            return;
        }
    }
    if (segmentCount_ == segmentCapacity) {
        segmentFirst_ = (segmentFirst_ + 1) % segmentCapacity;
        --segmentCount_;
    }
    segments_[(segmentFirst_ + segmentCount_) % segmentCapacity] = Segment{current_, offset_, frames, engineFrame, sampleTime_};
    ++segmentCount_;
}

std::int64_t AudioPlayerNode::renderableFrames() { return isPlaying() ? queuedFrameCount() : 0; }

bool AudioPlayerNode::rewindTo(std::int64_t engineFrame, bool apply)
{
    std::lock_guard lock(control_);
    // A stop not yet seen by the render thread drops all of it anyway.
    const std::uint64_t epoch = stopEpoch_.load(std::memory_order_acquire);
    if (epoch != handledEpoch_)
        return false;
    const auto segment = [&](std::size_t i) -> Segment& { return segments_[(segmentFirst_ + i) % segmentCapacity]; };
    std::size_t first = 0;
    while (first < segmentCount_ && segment(first).engineFrame + segment(first).frames <= engineFrame)
        ++first;
    const auto held = [&](std::uint64_t id) {
        return std::ranges::any_of(pending_, [id](const Pending& p) { return p.id == id; });
    };
    // Nothing rendered since but silence: nothing to take back.
    if (first == segmentCount_)
        return true;
    if (!held(segment(first).entry.id))
        return false;
    if (!apply)
        return true;

    // The buffers rendered since, in their order; the current one among them, whole.
    Segment from = segment(first);
    const auto skipped = static_cast<std::uint32_t>(std::clamp<std::int64_t>(engineFrame - from.engineFrame, 0, from.frames));
    std::size_t count = 0;
    std::uint64_t lastId = from.entry.id;
    for (std::size_t i = first + 1; i < segmentCount_ && count < replay_.size(); ++i) {
        const Scheduled& entry = segment(i).entry;
        if (entry.id == lastId)
            continue;
        if (!held(entry.id))
            break;
        replay_[count++] = entry;
        lastId = entry.id;
    }
    // What is left to replay of an earlier rewind follows them.
    std::size_t kept = count;
    for (std::size_t i = replayNext_; i < replayCount_ && kept < replay_.size(); ++i)
        if (replay_[i].id > lastId)
            replay_[kept++] = replay_[i];
    if (current_.buffer && current_.id > lastId && kept < replay_.size())
        replay_[kept++] = current_;
    replayCount_ = kept;
    replayNext_ = 0;

    // Their completions come again, once they are played again.
    Done done;
    while (rendered_.pop(done))
        unheard_.push_back(done);
    const auto replayed = [&](std::uint64_t id) {
        return id == from.entry.id || std::any_of(replay_.begin(), replay_.begin() + static_cast<std::ptrdiff_t>(kept),
                                                  [id](const Scheduled& s) { return s.id == id; });
    };
    std::erase_if(unheard_, [&](const Done& d) { return d.played && d.epoch == epoch && replayed(d.id); });

    const std::int64_t sampleTime = from.sampleTime + skipped;
    consumedFrames_.fetch_sub(sampleTime_ - sampleTime, std::memory_order_acq_rel);
    sampleTime_ = sampleTime;
    current_ = from.entry;
    offset_ = from.offset + skipped;
    segmentCount_ = first;
    if (skipped > 0) {
        from.frames = skipped;
        segments_[(segmentFirst_ + segmentCount_++) % segmentCapacity] = from;
    }
    publish(sampleTime_, engineFrame);
    publishRenderingEnd(engineFrame);
    return true;
}

void AudioPlayerNode::deliverCompletions(std::int64_t heardFrames)
{
    std::vector<std::pair<Completion, bool>> ready;
    {
        std::lock_guard lock(control_);
        auto take = [&](std::uint64_t id, bool played) {
            const auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
            if (it == pending_.end())
                return;
            ready.emplace_back(std::move(it->completion), played);
            pending_.erase(it);
        };
        Done done;
        while (rendered_.pop(done))
            unheard_.push_back(done);
        // After a stop, what was played before it is no longer waited for: what the output
        // still held of it is dropped or plays out regardless.
        const std::uint64_t epoch = stopEpoch_.load(std::memory_order_acquire);
        while (!unheard_.empty()) {
            const Done& next = unheard_.front();
            if (next.played && next.epoch == epoch && next.endFrame > heardFrames)
                break;
            take(next.id, next.played);
            unheard_.pop_front();
        }
        for (const auto id : refused_)
            take(id, false);
        refused_.clear();
    }
    for (auto& [completion, played] : ready)
        if (completion)
            completion(played);
}

std::optional<std::int64_t> AudioPlayerNode::nextCompletionFrame() const
{
    std::lock_guard lock(control_);
    if (unheard_.empty())
        return std::nullopt;
    return unheard_.front().endFrame;
}

} // namespace platform
