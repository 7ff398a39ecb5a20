#include "platform/audio/AudioEngine.h"

#include "platform/audio/AudioEngineCore.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>


namespace platform {

namespace {

std::mutex factoryMutex;
AudioEngine::OutputFactory& defaultFactory()
{
    static AudioEngine::OutputFactory factory;
    return factory;
}

std::unique_ptr<AudioOutput> makeDefaultOutput()
{
    std::lock_guard lock(factoryMutex);
    if (auto& factory = defaultFactory())
        if (auto output = factory())
            return output;
    return makeDeviceOutput();
}

} // namespace

void AudioEngine::setDefaultOutputFactory(OutputFactory factory)
{
    std::lock_guard lock(factoryMutex);
    defaultFactory() = std::move(factory);
}

AudioEngine::AudioEngine(std::unique_ptr<AudioOutput> output)
    : core_(std::make_shared<detail::AudioEngineCore>()),
      mainMixer_(std::make_shared<AudioMixerNode>()),
      output_(output ? std::move(output) : makeDefaultOutput())
{
    attach(mainMixer_);
    callbackThread_ = std::thread(&AudioEngine::callbackLoop, core_, this);
}

AudioEngine::~AudioEngine()
{
    stop();
    core_->quit.store(true);
    core_->wake.release();
    // The last owner may be a completion running on the callback thread itself: that thread
    // then ends alone once the completion returns, holding what it still needs.
    if (callbackThread_.get_id() == std::this_thread::get_id())
        callbackThread_.detach();
    else
        callbackThread_.join();
    // Nodes keep the core: a node outliving its engine may still be scheduled on.
    for (auto& node : attached_)
        node->engine_ = nullptr;
    std::lock_guard lock(core_->nodesMutex);
    core_->playerNodes.clear();
}

void AudioEngine::attach(std::shared_ptr<AudioNode> node)
{
    if (!node || node->engine_ == this)
        return;
    if (node->engine_)
        node->engine_->detach(*node);
    node->engine_ = this;
    node->core_ = core_;
    attached_.push_back(node);
    if (auto player = std::dynamic_pointer_cast<AudioPlayerNode>(node)) {
        std::lock_guard lock(core_->nodesMutex);
        core_->playerNodes.push_back(std::move(player));
    }
}

void AudioEngine::detach(AudioNode& node)
{
    if (node.engine_ != this || &node == mainMixer_.get() || isRunning())
        return;
    disconnectNodeOutput(node);
    for (auto& other : attached_)
        other->removeInput(&node);
    node.engine_ = nullptr;
    {
        std::lock_guard lock(core_->nodesMutex);
        std::erase_if(core_->playerNodes, [&](const auto& p) { return p.get() == &node; });
    }
    std::erase_if(attached_, [&](const auto& p) { return p.get() == &node; });
}

void AudioEngine::connect(AudioNode& from, AudioNode& to, AudioFormat format)
{
    if ((isRunning() && !reconnecting_) || from.engine_ != this || to.engine_ != this || &from == &to || !format.isValid())
        return;
    disconnectNodeOutput(from);
    if (&to != mainMixer_.get() && to.input_)
        disconnectNodeOutput(*to.input_);
    from.outputFormat_ = format;
    from.destination_ = &to;
    to.addInput(&from);
    if (&to == mainMixer_.get() && !mainMixer_->outputFormat_.isValid())
        mainMixer_->outputFormat_ = format;
    if (reconnecting_)
        from.prepareToRender(format, maximumFramesPerRender);
}

void AudioEngine::disconnectNodeOutput(AudioNode& node)
{
    if ((isRunning() && !reconnecting_) || !node.destination_)
        return;
    node.destination_->removeInput(&node);
    node.destination_ = nullptr;
    node.outputFormat_ = {};
    if (mainMixer_->inputs_.empty())
        mainMixer_->outputFormat_ = {};
}

void AudioEngine::reconnect(const std::function<void()>& change)
{
    if (!isRunning()) {
        change();
        return;
    }
    // The render thread never waits: it finds the graph changing and renders silence, or
    // is in it and is waited for (one block at most).
    graphChanging_.store(true, std::memory_order_seq_cst);
    while (inGraph_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    reconnecting_ = true;
    change();
    reconnecting_ = false;
    graphChanging_.store(false, std::memory_order_seq_cst);
    // What the output holds went through the old graph.
    mainMixer_->renderChanged();
}

bool AudioEngine::enterGraph()
{
    inGraph_.store(true, std::memory_order_seq_cst);
    if (!graphChanging_.load(std::memory_order_seq_cst))
        return true;
    inGraph_.store(false, std::memory_order_release);
    return false;
}

void AudioEngine::leaveGraph() { inGraph_.store(false, std::memory_order_release); }

AudioFormat AudioEngine::outputFormat() const
{
    return mainMixer_->outputFormat_.isValid() ? mainMixer_->outputFormat_ : AudioFormat{44100, 2};
}

std::expected<void, Error> AudioEngine::start()
{
    std::lock_guard lock(outputMutex_);
    if (output_->isRunning())
        return {};
    const AudioFormat format = outputFormat();
    for (auto& node : attached_)
        node->prepareToRender(node->outputFormat_.isValid() ? node->outputFormat_ : format, maximumFramesPerRender);
    core_->sampleRate.store(format.sampleRate);
    core_->renderedFrames.store(0);
    core_->hasRendered.store(false);
    lostReported_ = false;
    onFallback_ = false;

    output_->setVolume(mainMixer_->outputVolume());
    auto started = output_->start(format, *this);
    if (!started) {
        auto fallback = output_->makeFallback();
        if (!fallback)
            return started;
        output_ = std::move(fallback);
        output_->setVolume(mainMixer_->outputVolume());
        if (!output_->start(format, *this))
            return started;
        onFallback_ = true;
    }
    seenNodeStops_ = core_->nodeStops.load();
    seenRenderChanges_ = core_->renderChanges.load();
    core_->running.store(true);
    // The callback thread lets the device rest when nothing plays.
    core_->wake.release();
    return started;
}

void AudioEngine::stop()
{
    std::lock_guard lock(outputMutex_);
    output_->stop();
    core_->running.store(false);
}

bool AudioEngine::isRunning() const { return core_->running.load(); }

ManualRenderingOutput* AudioEngine::manualRenderingOutput() { return dynamic_cast<ManualRenderingOutput*>(output_.get()); }

void AudioEngine::outputVolumeChanged()
{
    std::lock_guard lock(outputMutex_);
    output_->setVolume(mainMixer_->outputVolume());
}

void AudioEngine::renderOutput(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    render(planes, channelCount, frameCount, true);
}

void AudioEngine::renderOutputWithoutVolume(float* const* planes, int channelCount, std::uint32_t frameCount)
{
    render(planes, channelCount, frameCount, false);
}

std::int64_t AudioEngine::renderableFrames()
{
    // None while the graph changes: the output asks again once it has been told to rewrite.
    if (!enterGraph())
        return 0;
    const std::int64_t frames = mainMixer_->renderableFrames();
    leaveGraph();
    return frames;
}

void AudioEngine::outputChanged() { core_->wake.release(); }

std::uint32_t AudioEngine::rewindOutput(std::uint32_t frames)
{
    const std::int64_t rendered = core_->renderedFrames.load(std::memory_order_acquire);
    frames = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, rendered));
    if (frames == 0)
        return 0;
    const std::int64_t from = rendered - frames;
    {
        // All or none: the engine's clock is the nodes' too.
        std::lock_guard lock(core_->nodesMutex);
        const auto rewind = [&](bool apply) {
            return std::ranges::all_of(core_->playerNodes,
                                       [&](const auto& node) { return static_cast<AudioNode&>(*node).rewindTo(from, apply); });
        };
        if (!rewind(false))
            return 0;
        rewind(true);
    }
    core_->renderedFrames.store(from, std::memory_order_release);
    return frames;
}

void AudioEngine::render(float* const* planes, int channelCount, std::uint32_t frameCount, bool withVolume)
{
    if (!enterGraph()) {
        for (int c = 0; c < channelCount; ++c)
            std::fill_n(planes[c], frameCount, 0.0f);
        core_->renderedFrames.fetch_add(frameCount, std::memory_order_acq_rel);
        core_->hasRendered.store(true, std::memory_order_release);
        return;
    }
    mainMixer_->volumeApplied_ = withVolume;
    float* chunk[AudioUnitEQ::maximumChannels];
    channelCount = std::min(channelCount, AudioUnitEQ::maximumChannels);
    for (std::uint32_t done = 0; done < frameCount;) {
        const std::uint32_t n = std::min(frameCount - done, maximumFramesPerRender);
        for (int c = 0; c < channelCount; ++c)
            chunk[c] = planes[c] + done;
        mainMixer_->render(chunk, channelCount, n);
        done += n;
        // Counted per chunk: a node reads it as the engine time of the chunk it renders.
        core_->renderedFrames.fetch_add(n, std::memory_order_acq_rel);
    }
    core_->hasRendered.store(true, std::memory_order_release);
    leaveGraph();
}

std::int64_t AudioEngine::heardFrames()
{
    // A render between the two reads may or may not be in the output's latency; then again.
    std::int64_t rendered = core_->renderedFrames.load(std::memory_order_acquire);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::int64_t latency = output_->latencyFrames();
        const std::int64_t after = core_->renderedFrames.load(std::memory_order_acquire);
        if (after == rendered || attempt == 3)
            return std::max<std::int64_t>(after - latency, 0);
        rendered = after;
    }
    return rendered;
}

std::int64_t AudioEngine::heldFrames()
{
    std::lock_guard lock(outputMutex_);
    return core_->running.load() ? std::max<std::int64_t>(output_->latencyFrames(), 0) : 0;
}

bool AudioEngine::checkOutput(bool audible, bool ended)
{
    bool lost = false;
    bool mustLook = false;
    {
        std::lock_guard lock(outputMutex_);
        if (core_->running.load()) {
            // A stop drops what the device still holds, so that a seek sounds at once.
            bool discarded = false;
            if (const auto stops = core_->nodeStops.load(); stops != seenNodeStops_) {
                seenNodeStops_ = stops;
                output_->discardQueued();
                discarded = true;
            }
            if (const auto changes = core_->renderChanges.load(); changes != seenRenderChanges_) {
                seenRenderChanges_ = changes;
                if (!discarded)
                    output_->rewriteQueued();
            }
            // Nothing is left to play out after a discard.
            output_->setAudible(audible, ended && !discarded);
            // Asked each time: an output that opens its device late may fall back on one
            // that cannot tell.
            mustLook = !output_->reportsLoss();
        }
        if (core_->running.load() && !lostReported_ && output_->isLost()) {
            lostReported_ = true;
            lost = true;
        }
    }
    if (lost)
        NotificationCenter::defaultCenter().post(AudioEngineConfigurationChangeNotification,
                                                 QVariant::fromValue(this));
    return mustLook;
}

void AudioEngine::callbackLoop(std::shared_ptr<detail::AudioEngineCore> core, AudioEngine* engine)
{
    // The output's clock is looked at again at least this often while a completion waits.
    constexpr auto longestWait = std::chrono::milliseconds(10000);
    std::vector<std::shared_ptr<AudioPlayerNode>> nodes;
    std::optional<std::chrono::milliseconds> wait = std::chrono::milliseconds(0);
    while (!core->quit.load()) {
        if (wait)
            (void)core->wake.try_acquire_for(*wait);
        else
            core->wake.acquire();
        // From here on a buffer rendered to its end wakes the thread again, until it knows
        // when it looks next.
        core->wakeBy.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_seq_cst);
        if (core->quit.load())
            break;
        {
            std::lock_guard lock(core->nodesMutex);
            nodes = core->playerNodes;
        }
        // Once no node holds audio still to come, the output plays out what it holds, and
        // the last of it is told a little before it is heard: whatever follows (the next
        // track) is set up meanwhile, and sounds without a gap. An output may hold seconds,
        // which are not told that early.
        const double rate = core->sampleRate.load();
        const bool dry = std::ranges::none_of(nodes, [](const auto& node) { return node->queuedFrameCount() > 0; });
        const std::int64_t lead = dry ? static_cast<std::int64_t>(rate * endLeadSeconds) : 0;
        const std::int64_t heard = engine->heardFramesWhileRunning() + lead;
        bool audible = false;
        bool playing = false;
        bool queued = false; // a paused node still holds audio: a pause, not the end
        for (auto& node : nodes) {
            node->deliverCompletions(heard);
            // A node that plays but has nothing yet (a seek's first fill is on its way)
            // would only put silence ahead of its sound. One whose audio the output still
            // holds, all of it rendered, is not at its end: a pause keeps that audio.
            const bool holds = node->queuedFrameCount() > 0 || node->nextCompletionFrame().has_value();
            playing = playing || node->isPlaying();
            audible = audible || (node->isPlaying() && holds);
            queued = queued || holds;
        }
        // A completion may have released the engine; it is then no longer touched.
        if (core->quit.load())
            break;
        const bool pollsOutput = engine->checkOutput(audible, !queued);

        // Completions of buffers played but not heard yet are due once the output has let
        // them out; a drain may just have done so. While nothing plays, nothing comes due.
        // With none held back, the buffer being rendered is looked for when its end would
        // be heard: rendered by then, it need not wake the thread on the way.
        const auto earliest = [&](auto frameOf) {
            std::optional<std::int64_t> first;
            for (auto& node : nodes)
                if (const auto frame = frameOf(*node))
                    first = first ? std::min(*first, *frame) : *frame;
            return first;
        };
        const auto due = earliest([](const AudioPlayerNode& node) { return node.nextCompletionFrame(); });
        const auto expected = due ? std::nullopt : earliest([](const AudioPlayerNode& node) {
            return node.isPlaying() ? node.renderingEndFrame() : std::nullopt;
        });
        nodes.clear();
        std::optional<std::chrono::milliseconds> untilDue;
        if (const auto target = due ? due : expected) {
            const std::int64_t ahead = *target - (engine->heardFramesWhileRunning() + lead);
            if (ahead <= 0 && due) {
                untilDue = std::chrono::milliseconds(0);
            } else if (ahead > 0 && playing && rate > 0) {
                untilDue = std::min(std::chrono::milliseconds(static_cast<std::int64_t>(1000.0 * double(ahead) / rate) + 1),
                                    longestWait);
                core->wakeBy.store(*target, std::memory_order_seq_cst);
            }
        }
        wait = nextWait(playing && pollsOutput, untilDue);
    }
}

std::optional<std::chrono::milliseconds> AudioEngine::nextWait(bool pollsOutput, std::optional<std::chrono::milliseconds> untilDue)
{
    if (!pollsOutput)
        return untilDue;
    return untilDue ? std::min(*untilDue, lossPollInterval) : lossPollInterval;
}

std::int64_t AudioEngine::heardFramesWhileRunning()
{
    std::lock_guard lock(outputMutex_);
    return core_->running.load() ? heardFrames() : core_->renderedFrames.load();
}

} // namespace platform
