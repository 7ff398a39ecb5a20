#pragma once

#include "platform/audio/AudioMixerNode.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/AudioPlayerNode.h"
#include "platform/audio/AudioUnitEQ.h"

#include <QMetaType>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

class ManualRenderingOutput;

// A graph of nodes that ends in the main mixer, rendered into one output. Nodes are
// attached and connected while the engine is stopped, or reconnected while it runs; start
// opens the output. Buffer
// completions run on the engine's own callback thread, which also tells the output whether
// any player node plays (a device rests while none does) and drops its queue at a stop. The
// thread wakes only for news (a transport change, a buffer scheduled, played or refused, a
// change of the sound, the output's news) and for completions due: while nothing plays it
// sleeps.
class AudioEngine final : private AudioRenderSource {
public:
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

    // The largest block a node is asked to render at once.
    static constexpr std::uint32_t maximumFramesPerRender = 4096;
    // How long before the end of the audio is heard its last completion is told.
    static constexpr double endLeadSeconds = 0.25;
    // How often an output that cannot tell of its loss is looked at while a node plays.
    static constexpr std::chrono::milliseconds lossPollInterval{1000};
    // How long the callback thread sleeps, at most, before it looks again: until the next
    // completion is due (if one is), and no longer than the poll of an output that cannot
    // tell of its loss (pollsOutput: it cannot, and a node plays). None: until news comes.
    static std::optional<std::chrono::milliseconds> nextWait(bool pollsOutput,
                                                             std::optional<std::chrono::milliseconds> untilDue);

    // With no output given, the one the default factory makes (the sound device).
    explicit AudioEngine(std::unique_ptr<AudioOutput> output = nullptr);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // What engines made without an output play through: tests and offline tools choose
    // manual rendering or a silent clock here. An empty factory restores the sound device.
    static void setDefaultOutputFactory(OutputFactory factory);

    void attach(std::shared_ptr<AudioNode> node);
    void detach(AudioNode& node);
    // from's output feeds to, in the format given; from's previous connection goes. The
    // main mixer takes many inputs, other nodes one.
    void connect(AudioNode& from, AudioNode& to, AudioFormat format);
    void disconnectNodeOutput(AudioNode& node);
    // Changes connections while the engine runs, its output playing on: change (calls of
    // connect and disconnectNodeOutput) runs on this thread while no render does (a render
    // meanwhile is silence), and what the output holds and has not played is rendered
    // again through the new graph. A node connected in change starts at its settings, as at
    // a start. Stopped, change just runs. On the thread that starts the engine.
    void reconnect(const std::function<void()>& change);

    AudioMixerNode& mainMixerNode() { return *mainMixer_; }
    AudioFormat outputFormat() const;

    // Starts rendering. When the output cannot start but offers a fallback (the sound
    // device falls back to a silent clock), the engine runs on the fallback and still
    // answers the output's error.
    std::expected<void, Error> start();
    void stop();
    bool isRunning() const;
    // Whether the engine plays through its output's fallback (the first could not start).
    bool runsOnFallback() const { return onFallback_; }

    AudioOutput& output() { return *output_; }
    // The frames rendered since the start that have been heard: what the output still
    // holds is not. On the thread that starts the engine, while it runs.
    std::int64_t heardFrames();
    // The frames rendered that the output still holds, to be heard within its latency.
    std::int64_t heldFrames();
    // The output when it is manual rendering, else none.
    ManualRenderingOutput* manualRenderingOutput();

private:
    friend class AudioMixerNode;
    void renderOutput(float* const* planes, int channelCount, std::uint32_t frameCount) override;
    void renderOutputWithoutVolume(float* const* planes, int channelCount, std::uint32_t frameCount) override;
    std::int64_t renderableFrames() override;
    std::uint32_t rewindOutput(std::uint32_t frames) override;
    void outputChanged() override;
    void render(float* const* planes, int channelCount, std::uint32_t frameCount, bool withVolume);
    // The render thread's side of reconnect: false while connections change (the render
    // then leaves the graph alone); every true is followed by leaveGraph.
    bool enterGraph();
    void leaveGraph();
    // The mixer's volume goes to the output, which may apply it itself.
    void outputVolumeChanged();
    static void callbackLoop(std::shared_ptr<detail::AudioEngineCore> core, AudioEngine* engine);
    // audible: a node plays; ended: none holds audio still to come. Answers whether the
    // output must be looked at for its loss (it cannot tell of it).
    bool checkOutput(bool audible, bool ended);
    // The callback thread's view, safe from a start that replaces the output.
    std::int64_t heardFramesWhileRunning();

    std::shared_ptr<detail::AudioEngineCore> core_;
    std::shared_ptr<AudioMixerNode> mainMixer_;
    std::vector<std::shared_ptr<AudioNode>> attached_;
    std::unique_ptr<AudioOutput> output_;
    std::mutex outputMutex_; // start, stop and the callback thread's device check
    bool lostReported_ = false;
    std::uint64_t seenNodeStops_ = 0; // under outputMutex_
    std::uint64_t seenRenderChanges_ = 0; // under outputMutex_
    std::thread callbackThread_;
    bool onFallback_ = false;
    bool reconnecting_ = false; // inside reconnect's change
    std::atomic<bool> graphChanging_{false};
    std::atomic<bool> inGraph_{false}; // a render thread walks the graph
};

} // namespace platform

Q_DECLARE_METATYPE(platform::AudioEngine*)
