#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/audio/AudioPlayerNode.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/audio/SDLAudioOutput.h"
#include "platform/audio/SilentClockOutput.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<PCMBuffer> rampBuffer(AudioFormat format, std::uint32_t frames, float start)
{
    auto buffer = std::make_shared<PCMBuffer>(format, frames);
    for (int c = 0; c < format.channelCount; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] = start + static_cast<float>(i) + static_cast<float>(c) * 0.5f;
    buffer->setFrameLength(frames);
    return buffer;
}

std::shared_ptr<PCMBuffer> sineBuffer(AudioFormat format, std::uint32_t frames, double hertz, float amplitude)
{
    auto buffer = std::make_shared<PCMBuffer>(format, frames);
    for (int c = 0; c < format.channelCount; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * i / format.sampleRate));
    buffer->setFrameLength(frames);
    return buffer;
}

double rms(const std::vector<float>& samples, std::size_t from = 0)
{
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

struct Completions {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> calls;
    std::vector<Qt::HANDLE> threads;

    AudioPlayerNode::Completion make(int tag)
    {
        return [this, tag](bool played) {
            std::lock_guard lock(mutex);
            calls.emplace_back(tag, played);
            threads.push_back(QThread::currentThreadId());
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// An engine rendered by hand: node (optionally through an equalizer) into the main mixer.
struct ManualGraph {
    explicit ManualGraph(AudioFormat f, bool withEqualizer = false, int bands = 1)
        : format(f), engine(std::make_unique<ManualRenderingOutput>()),
          node(std::make_shared<AudioPlayerNode>()), eq(std::make_shared<AudioUnitEQ>(bands))
    {
        engine.attach(node);
        engine.attach(eq);
        if (withEqualizer) {
            engine.connect(*node, *eq, format);
            engine.connect(*eq, engine.mainMixerNode(), format);
        } else {
            engine.connect(*node, engine.mainMixerNode(), format);
        }
    }

    // Renders in blocks of the given size; answers the first channel.
    std::vector<float> render(std::uint32_t frames, std::uint32_t block = 1000, int channel = 0)
    {
        std::vector<float> out;
        PCMBuffer buffer(format, block);
        while (out.size() < frames) {
            const auto n = std::min<std::uint32_t>(block, frames - static_cast<std::uint32_t>(out.size()));
            EXPECT_EQ(engine.manualRenderingOutput()->render(buffer, n), n);
            out.insert(out.end(), buffer.channel(channel), buffer.channel(channel) + n);
        }
        return out;
    }

    AudioFormat format;
    AudioEngine engine;
    std::shared_ptr<AudioPlayerNode> node;
    std::shared_ptr<AudioUnitEQ> eq;
};

} // namespace

TEST(AudioEngine, PlaysScheduledBuffersInOrderAndCompletesThemOffTheRenderThread)
{
    const AudioFormat format{44100, 2};
    ManualGraph graph(format);
    ASSERT_TRUE(graph.engine.start());
    Completions completions;
    graph.node->scheduleBuffer(rampBuffer(format, 2500, 0), completions.make(1));
    graph.node->scheduleBuffer(rampBuffer(format, 0, 0), completions.make(2)); // empty: played at once
    graph.node->scheduleBuffer(rampBuffer(format, 1700, 2500), completions.make(3));
    EXPECT_EQ(graph.node->queuedFrameCount(), 4200);
    EXPECT_FALSE(graph.node->playerTime({}));
    graph.node->play();

    // Odd block sizes cross buffer boundaries mid-block.
    const auto left = graph.render(4200, 333, 0);
    const auto right = graph.render(0, 333, 1);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], float(i)) << "frame " << i;
    const auto tail = graph.render(500);
    for (float s : tail)
        EXPECT_EQ(s, 0.0f);

    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 3; }));
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
    for (auto thread : completions.threads)
        EXPECT_NE(thread, QThread::currentThreadId()); // the puller is the render thread here
    EXPECT_EQ(graph.node->queuedFrameCount(), 0);
    ASSERT_TRUE(graph.node->playerTime({}));
    EXPECT_EQ(graph.node->playerTime({})->sampleTime, 4200);
    EXPECT_EQ(graph.node->playerTime({})->sampleRate, 44100);
    ASSERT_TRUE(graph.node->lastRenderTime());
    EXPECT_EQ(graph.node->lastRenderTime()->sampleTime, 4700);
}

TEST(AudioEngine, PauseHoldsAndStopDiscardsAndRestartsTheClock)
{
    const AudioFormat format{48000, 1};
    ManualGraph graph(format);
    ASSERT_TRUE(graph.engine.start());
    Completions completions;
    graph.node->scheduleBuffer(rampBuffer(format, 1000, 0), completions.make(1));
    graph.node->scheduleBuffer(rampBuffer(format, 1000, 1000), completions.make(2));
    graph.node->play();
    auto played = graph.render(400, 400);
    EXPECT_EQ(played.back(), 399.0f);

    graph.node->pause();
    EXPECT_FALSE(graph.node->isPlaying());
    EXPECT_FALSE(graph.node->playerTime({}));
    for (float s : graph.render(800, 400))
        EXPECT_EQ(s, 0.0f);
    graph.node->play();
    played = graph.render(400, 400);
    EXPECT_EQ(played.front(), 400.0f); // resumes where it paused
    EXPECT_EQ(graph.node->playerTime({})->sampleTime, 800);

    graph.node->stop();
    graph.node->scheduleBuffer(rampBuffer(format, 300, 5000), completions.make(3));
    graph.node->play();
    EXPECT_EQ(graph.node->playerTime({})->sampleTime, 0); // even before a render saw the stop
    played = graph.render(300, 300);
    EXPECT_EQ(played.front(), 5000.0f);
    EXPECT_EQ(graph.node->playerTime({})->sampleTime, 300);
    graph.render(10, 10);

    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 3; }));
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, true}}));
    EXPECT_EQ(graph.node->queuedFrameCount(), 0);
}

TEST(AudioEngine, MainMixerVolumeScalesTheOutput)
{
    const AudioFormat format{44100, 1};
    ManualGraph graph(format);
    graph.engine.mainMixerNode().setOutputVolume(0.3f);
    ASSERT_TRUE(graph.engine.start());
    graph.node->scheduleBuffer(rampBuffer(format, 2000, 1));
    graph.node->play();
    const auto out = graph.render(1000, 1000);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 0.3f * float(i + 1));

    // A change glides over one block, then holds.
    graph.engine.mainMixerNode().setOutputVolume(1.0f);
    graph.render(500, 500);
    const auto after = graph.render(500, 500);
    EXPECT_FLOAT_EQ(after.front(), 1501.0f);
    graph.engine.mainMixerNode().setOutputVolume(7.0f);
    EXPECT_EQ(graph.engine.mainMixerNode().outputVolume(), 1.0f);
}

TEST(AudioEngine, EqualizerBoostsItsBandAndLeavesTheRestAlone)
{
    struct Case {
        const char* name;
        bool connected;
        float gain;
        bool bypass;
        float globalGain;
        double expectedDecibels;
    };
    const Case cases[] = {
        {"boosted band", true, 12, false, 0, 12},
        {"cut band", true, -12, false, 0, -12},
        {"bypassed band", true, 12, true, 0, 0},
        {"global gain", true, 0, false, 6, 6},
        {"attached but unconnected", false, 12, false, 6, 0},
    };
    const AudioFormat format{44100, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualGraph graph(format, c.connected, 2);
        graph.eq->band(0).setFrequency(1000);
        graph.eq->band(0).setBandwidth(1);
        graph.eq->band(0).setGain(c.gain);
        graph.eq->band(0).setBypass(c.bypass);
        graph.eq->band(1).setFrequency(8000); // far from the tone
        graph.eq->band(1).setGain(-20);
        graph.eq->setGlobalGain(c.globalGain);
        ASSERT_TRUE(graph.engine.start());
        graph.node->scheduleBuffer(sineBuffer(format, 44100, 1000, 0.1f));
        graph.node->play();
        const auto out = graph.render(44100, 512, 1);
        const double in = 0.1 / std::sqrt(2.0);
        const double decibels = 20 * std::log10(rms(out, 4410) / in);
        EXPECT_NEAR(decibels, c.expectedDecibels, 1.0);
    }
}

TEST(AudioEngine, EqualizerBandsBeyondNyquistStayFiniteAndChangesGlide)
{
    const AudioFormat format{11025, 1};
    ManualGraph graph(format, true, 4);
    const float frequencies[] = {16000, 5512.5f, 5500, 5511};
    for (int i = 0; i < 4; ++i) {
        graph.eq->band(i).setFrequency(frequencies[i]);
        graph.eq->band(i).setBandwidth(5);
        graph.eq->band(i).setGain(24);
    }
    graph.eq->band(1).setGain(NAN); // ignored
    ASSERT_TRUE(graph.engine.start());
    graph.node->scheduleBuffer(sineBuffer(format, 11025, 440, 0.5f));
    graph.node->play();
    const auto out = graph.render(11025, 256);
    for (float s : out) {
        ASSERT_TRUE(std::isfinite(s));
        ASSERT_LT(std::fabs(s), 200.0f);
    }

    // A gain step at a tone's band reaches its new level over a few milliseconds, not at once.
    const AudioFormat cd{44100, 1};
    ManualGraph glide(cd, true, 1);
    glide.eq->band(0).setFrequency(1000);
    ASSERT_TRUE(glide.engine.start());
    glide.node->scheduleBuffer(sineBuffer(cd, 44100, 1000, 0.1f));
    glide.node->play();
    glide.render(4410, 441);
    glide.eq->band(0).setGain(12);
    const auto changed = glide.render(4410, 4410);
    const auto peak = [&](std::size_t from, std::size_t to) {
        float m = 0;
        for (std::size_t i = from; i < to; ++i)
            m = std::max(m, std::fabs(changed[i]));
        return m;
    };
    EXPECT_LT(peak(0, 44), 0.15f);                // first millisecond: still near the old level
    EXPECT_NEAR(peak(4000, 4410), 0.4f, 0.03f);   // 100 ms later: the full boost
}

TEST(AudioEngine, SilentClockPlaysInRealTime)
{
    const AudioFormat format{44100, 2};
    AudioEngine engine(std::make_unique<SilentClockOutput>(512));
    auto node = std::make_shared<AudioPlayerNode>();
    engine.attach(node);
    engine.connect(*node, engine.mainMixerNode(), format);
    ASSERT_TRUE(engine.start());
    Completions completions;
    node->scheduleBuffer(rampBuffer(format, 4410, 0), completions.make(1));
    node->play();
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 1; }, 10s));
    EXPECT_TRUE(completions.calls[0].second);
    EXPECT_GE(node->playerTime({})->sampleTime, 4410);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(node->lastRenderTime());
}

TEST(AudioEngine, DeviceOutputFallsBackToASilentClockWhenNoDeviceOpens)
{
    const QByteArray saved = qgetenv("SDL_AUDIODRIVER");
    const auto restore = qScopeGuard([&] { qputenv("SDL_AUDIODRIVER", saved); });
    const AudioFormat format{22050, 1};

    struct DriverCase {
        const char* driver;
        bool startSucceeds;
    };
    for (const auto& c : {DriverCase{"dummy", true}, DriverCase{"no-such-driver", false}}) {
        SCOPED_TRACE(c.driver);
        qputenv("SDL_AUDIODRIVER", c.driver);
        AudioEngine engine(std::make_unique<SDLAudioOutput>());
        auto node = std::make_shared<AudioPlayerNode>();
        engine.attach(node);
        engine.connect(*node, engine.mainMixerNode(), format);
        const auto started = engine.start();
        EXPECT_EQ(bool(started), c.startSucceeds);
        if (!started) {
            EXPECT_FALSE(started.error().localizedDescription().isEmpty());
        }
        EXPECT_TRUE(engine.isRunning());
        Completions completions;
        node->scheduleBuffer(rampBuffer(format, 2205, 0), completions.make(1));
        node->play();
        ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 1; }, 10s));
        EXPECT_TRUE(completions.calls[0].second);
    }
}

// Lost while nothing plays, an output that tells of it is heard at once; one that cannot
// tell is looked at while a node plays.
TEST(AudioEngine, LostOutputPostsTheConfigurationChangeOnce)
{
    struct LosingOutput final : AudioOutput {
        std::atomic<bool> lost{false};
        std::atomic<AudioRenderSource*> source{nullptr};
        std::atomic<int> turns{0};
        std::expected<void, Error> start(AudioFormat, AudioRenderSource& s) override
        {
            source = &s;
            return {};
        }
        void stop() override { source = nullptr; }
        bool isRunning() const override { return source != nullptr; }
        bool isLost() const override { return lost; }
        void setAudible(bool, bool) override { ++turns; }
    };
    for (const bool tells : {true, false}) {
        SCOPED_TRACE(tells ? "the output tells" : "a node plays, the output does not tell");
        auto output = std::make_unique<LosingOutput>();
        auto* raw = output.get();
        AudioEngine engine(std::move(output));
        auto node = std::make_shared<AudioPlayerNode>();
        engine.attach(node);
        engine.connect(*node, engine.mainMixerNode(), AudioFormat{44100, 2});
        ASSERT_TRUE(engine.start());
        if (!tells)
            node->play();
        // The callback thread has looked at the output as it was, and sleeps.
        ASSERT_TRUE(testing_support::runUntil([&] { return raw->turns > 0; }, 10s));

        std::atomic<int> posts{0};
        std::atomic<AudioEngine*> sender{nullptr};
        NotificationObservation observation(NotificationCenter::defaultCenter(),
            NotificationCenter::defaultCenter().addObserver(AudioEngineConfigurationChangeNotification, [&](const Notification& n) {
                sender = n.object.value<AudioEngine*>();
                ++posts;
            }));
        raw->lost = true;
        if (tells)
            raw->source.load()->outputChanged();
        ASSERT_TRUE(testing_support::runUntil([&] { return posts > 0; }, 10s));
        testing_support::runFor(600ms);
        EXPECT_EQ(posts, 1);
        EXPECT_EQ(sender, &engine);
        engine.stop();
    }
}

TEST(AudioEngine, MayBeReleasedByACompletionOnItsCallbackThread)
{
    const AudioFormat format{44100, 1};
    auto engine = std::make_shared<AudioEngine>(std::make_unique<SilentClockOutput>(256));
    auto node = std::make_shared<AudioPlayerNode>();
    engine->attach(node);
    engine->connect(*node, engine->mainMixerNode(), format);
    ASSERT_TRUE(engine->start());
    std::weak_ptr<AudioEngine> weak = engine;
    // The completion owns the engine: running it releases the last reference.
    node->scheduleBuffer(rampBuffer(format, 441, 0), [keep = engine](bool) mutable { keep.reset(); });
    node->play();
    engine.reset();
    ASSERT_TRUE(testing_support::runUntil([&] { return weak.expired(); }, 10s));
}

// The device rests while no player node plays something (a sound server wakes for every
// block of silence), and a stop of a node with audio still to come drops what the output
// had queued, so that a seek sounds at once.
TEST(AudioEngine, TheOutputIsAudibleOnlyWhileANodePlaysAndDropsItsQueueAtAStop)
{
    struct RecordingOutput final : AudioOutput {
        std::atomic<bool> running{false};
        std::atomic<int> audible{-1}; // never told
        std::atomic<int> discards{0};
        std::expected<void, Error> start(AudioFormat, AudioRenderSource&) override
        {
            running = true;
            return {};
        }
        void stop() override { running = false; }
        bool isRunning() const override { return running; }
        void setAudible(bool value, bool) override { audible = value ? 1 : 0; }
        void discardQueued() override { ++discards; }
    };
    const AudioFormat format{44100, 2};
    auto output = std::make_unique<RecordingOutput>();
    auto* raw = output.get();
    AudioEngine engine(std::move(output));
    auto first = std::make_shared<AudioPlayerNode>();
    auto second = std::make_shared<AudioPlayerNode>();
    engine.attach(first);
    engine.attach(second);
    engine.connect(*first, engine.mainMixerNode(), format);
    engine.connect(*second, engine.mainMixerNode(), format);
    ASSERT_TRUE(engine.start());
    const auto becomes = [&](int value) { return testing_support::runUntil([&] { return raw->audible == value; }, 10s); };
    EXPECT_TRUE(becomes(0)) << "started with nothing playing";

    struct Step {
        const char* name;
        std::function<void()> act;
        int audible;
        int discards;
    };
    first->scheduleBuffer(rampBuffer(format, 4410, 0));
    const Step steps[] = {
        {"first plays", [&] { first->play(); }, 1, 0},
        {"first pauses", [&] { first->pause(); }, 0, 0},
        // Silence ahead of the first fill would only delay the sound.
        {"second plays with nothing yet to play", [&] { second->play(); }, 0, 0},
        {"second's first audio comes", [&] { second->scheduleBuffer(rampBuffer(format, 4410, 0)); }, 1, 0},
        {"second stops with audio to come: a seek", [&] { second->stop(); }, 0, 1},
        // With nothing left to come (the end of the file) what the output holds plays out.
        {"second stops with nothing queued", [&] { second->stop(); }, 0, 1},
        {"first plays again", [&] { first->play(); }, 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_TRUE(becomes(step.audible));
        EXPECT_TRUE(testing_support::runUntil([&] { return raw->discards == step.discards; }, 10s)) << raw->discards;
    }
}

namespace {

// A device that holds what it was given for a while: rendered by hand, its latency (frames
// rendered, not heard yet) set by the test.
struct HoldingOutput final : AudioOutput {
    std::expected<void, Error> start(AudioFormat f, AudioRenderSource& s) override
    {
        format = f;
        source = &s;
        return {};
    }
    void stop() override { source = nullptr; }
    bool isRunning() const override { return source != nullptr; }
    // One call per turn of the engine's callback thread.
    void setAudible(bool, bool) override { ++turns; }
    std::int64_t latencyFrames() override { return latency; }
    void setVolume(float v) override { volume = v; }
    void rewriteQueued() override { ++rewrites; }
    bool isLost() const override
    {
        ++looks;
        return lost;
    }
    bool reportsLoss() const override { return tells; }

    // Answers the first channel; withoutVolume as a device that applies the volume itself.
    std::vector<float> render(std::uint32_t frames, bool withoutVolume = false)
    {
        PCMBuffer buffer(format, frames);
        if (withoutVolume)
            source.load()->renderOutputWithoutVolume(buffer.floatChannelData(), format.channelCount, frames);
        else
            source.load()->renderOutput(buffer.floatChannelData(), format.channelCount, frames);
        return {buffer.channel(0), buffer.channel(0) + frames};
    }
    // Waits until the callback thread has gone round twice more: it has seen what came before.
    bool settled()
    {
        const int from = turns;
        wakeEngine();
        return testing_support::runUntil([&] { return turns >= from + 2; }, 10s);
    }

    AudioFormat format;
    std::atomic<AudioRenderSource*> source{nullptr};
    std::atomic<std::int64_t> latency{0};
    std::atomic<int> turns{0};
    std::atomic<float> volume{-1};
    std::atomic<int> rewrites{0};
    std::atomic<bool> lost{false};
    mutable std::atomic<int> looks{0};
    std::atomic<bool> tells{true};
    std::function<void()> wakeEngine;
};

// A started engine over a holding device: a node (through an equalizer, if given) into the
// main mixer at the volume given.
struct HeldGraph {
    explicit HeldGraph(AudioFormat format, std::shared_ptr<AudioUnitEQ> eq = nullptr, float volume = 1)
        : device(new HoldingOutput), engine(std::unique_ptr<AudioOutput>(device)), node(std::make_shared<AudioPlayerNode>())
    {
        engine.attach(node);
        if (eq) {
            engine.attach(eq);
            engine.connect(*node, *eq, format);
            engine.connect(*eq, engine.mainMixerNode(), format);
        } else {
            engine.connect(*node, engine.mainMixerNode(), format);
        }
        engine.mainMixerNode().setOutputVolume(volume);
        EXPECT_TRUE(engine.start());
        device->wakeEngine = [this] { node->pause(), node->play(); };
    }
    ~HeldGraph() { engine.stop(); }

    std::int64_t heardPosition() { return node->playerTime(*node->lastRenderTime())->sampleTime; }
    // Plays far into the engine's time (silence rendered before), so that the device, which
    // then holds `latency` frames, can hold more than the callback thread's longest sleep.
    void playLate(std::int64_t latency)
    {
        for (int i = 0; i < 25; ++i)
            device->render(static_cast<std::uint32_t>(device->format.sampleRate));
        node->play();
        device->latency = latency;
    }

    HoldingOutput* device;
    AudioEngine engine;
    std::shared_ptr<AudioPlayerNode> node;
};

} // namespace

// An output that cannot tell of its loss is looked at while a node plays, however far off
// the next completion is; one that tells is looked at only when there is news.
TEST(AudioEngine, OnlyAnOutputThatCannotTellOfItsLossIsLookedAtWhileANodePlays)
{
    const AudioFormat format{44100, 2};
    struct Case {
        bool tells;
        bool completionWaits; // a buffer rendered to its end, heard in twenty seconds
        bool toldAtStart;     // an output that opens its device late fell back on one that cannot tell
    };
    for (const Case c : {Case{false, true, false}, Case{false, false, false}, Case{true, true, true},
                         Case{true, false, true}, Case{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << "tells " << c.tells << ", a completion waits " << c.completionWaits
                                        << ", told at the start " << c.toldAtStart);
        HeldGraph graph(format);
        auto* device = graph.device;
        device->tells = c.toldAtStart;
        graph.engine.stop();
        ASSERT_TRUE(graph.engine.start());
        device->tells = c.tells;
        graph.node->scheduleBuffer(rampBuffer(format, 4410, 0));
        graph.playLate(20 * 44100);
        if (c.completionWaits)
            device->render(4410);
        ASSERT_TRUE(device->settled());

        std::atomic<int> posts{0};
        NotificationObservation observation(NotificationCenter::defaultCenter(),
            NotificationCenter::defaultCenter().addObserver(AudioEngineConfigurationChangeNotification,
                                                            [&](const Notification&) { ++posts; }));
        const int looks = device->looks;
        device->lost = true;
        if (c.tells) {
            EXPECT_FALSE(testing_support::runUntil([&] { return device->looks > looks; }, 2500ms));
            device->source.load()->outputChanged();
        }
        // A second's poll, not the wait for the completion (up to ten seconds).
        ASSERT_TRUE(testing_support::runUntil([&] { return posts > 0; }, 5s));
    }
}

// The engine's callback thread wakes for news and for the completion due next, nothing
// else: not for a buffer rendered to its end while it waits for an earlier one to be
// heard, and never while nothing plays (a paused player costs the system nothing).
TEST(AudioEngine, TheCallbackThreadWakesOnlyForNewsAndCompletionsDue)
{
    const AudioFormat format{44100, 2};
    HeldGraph graph(format);
    auto* device = graph.device;
    auto& node = graph.node;
    Completions completions;
    for (int i = 1; i <= 3; ++i)
        node->scheduleBuffer(rampBuffer(format, 4410, 0), completions.make(i));
    // The first completion is due many seconds after its last frame was rendered.
    graph.playLate(20 * 44100);
    device->render(4410);
    ASSERT_TRUE(device->settled());
    // A turn already asked for may still come; a thread that polls every second takes two.
    const auto quiet = [&] {
        const int from = device->turns;
        return !testing_support::runUntil([&] { return device->turns > from + 1; }, 2200ms);
    };
    EXPECT_TRUE(quiet()) << "woke while the first completion was not due";
    device->render(4410);
    EXPECT_TRUE(quiet()) << "woke for a buffer rendered behind the one it waits for";
    EXPECT_EQ(completions.count(), 0u);

    // Heard at last: both completions, in their order.
    device->latency = 0;
    ASSERT_TRUE(device->settled());
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 2; }, 10s));
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));

    const int before = device->turns;
    node->pause();
    ASSERT_TRUE(testing_support::runUntil([&] { return device->turns > before; }, 10s));
    EXPECT_TRUE(quiet()) << "woke while nothing played";
    // A stop is news: the third buffer's completion is told once the device lets go of it.
    node->stop();
    device->render(10);
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 3; }, 10s));
    EXPECT_FALSE(completions.calls.back().second);
}

// Waiting for no completion yet, the callback thread looks when the end of the buffer being
// rendered would be heard: that buffer rendered to its end does not wake it on the way.
TEST(AudioEngine, TheCallbackThreadSleepsThroughTheEndOfTheBufferItExpects)
{
    const AudioFormat format{44100, 2};
    HeldGraph graph(format);
    auto* device = graph.device;
    auto& node = graph.node;
    Completions completions;
    node->scheduleBuffer(rampBuffer(format, 4410, 0), completions.make(1));
    node->scheduleBuffer(rampBuffer(format, 4410, 0), completions.make(2));
    graph.playLate(20 * 44100);
    device->render(2000);
    ASSERT_TRUE(device->settled());
    const auto noTurnFor = [&](std::chrono::milliseconds span) {
        const int from = device->turns;
        return !testing_support::runUntil([&] { return device->turns > from; }, span);
    };
    // What the settling asked for has come.
    for (int i = 0; i < 10 && !noTurnFor(1000ms); ++i) {
    }
    device->render(2410);
    EXPECT_TRUE(noTurnFor(1500ms)) << "woke for the end of the buffer it expected";

    device->latency = 0;
    ASSERT_TRUE(device->settled());
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 1; }, 10s));
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}}));
}

// The position and the completions follow what is heard, not what was rendered: a device
// that holds a fifth of a second has not played it yet.
TEST(AudioEngine, PositionAndCompletionsFollowWhatTheOutputHasPlayed)
{
    const AudioFormat format{44100, 2};
    HeldGraph graph(format);
    auto* device = graph.device;
    auto& node = graph.node;
    const auto heardPosition = [&] { return graph.heardPosition(); };

    Completions completions;
    node->scheduleBuffer(rampBuffer(format, 3000, 0), completions.make(1));
    node->scheduleBuffer(rampBuffer(format, 3000, 3000), completions.make(2));
    node->play();
    device->latency = 2205;
    device->render(4410);

    struct Step {
        std::int64_t latency;
        std::int64_t position;
        std::size_t completed;
    };
    // Rendered 4410 frames: the first buffer and 1410 of the second.
    for (const auto& step : {Step{2205, 2205, 0}, Step{1500, 2910, 0}, Step{1410, 3000, 1}, Step{0, 4410, 1}}) {
        SCOPED_TRACE(step.latency);
        device->latency = step.latency;
        EXPECT_EQ(heardPosition(), step.position);
        ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() >= step.completed; }, 10s));
        ASSERT_TRUE(device->settled());
        EXPECT_EQ(completions.count(), step.completed);
    }

    // At the end of what was scheduled the last completion is told at once, so that what
    // follows is set up while the device plays out; the position stops at the end, silence
    // rendered after it or not.
    device->latency = 4000;
    device->render(3000);
    EXPECT_EQ(heardPosition(), 3410);
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 2; }, 10s));
    device->latency = 1000;
    EXPECT_EQ(heardPosition(), 6000);

    // A stop tells the rest at once, whatever the device holds.
    node->scheduleBuffer(rampBuffer(format, 3000, 0), completions.make(3));
    node->scheduleBuffer(rampBuffer(format, 3000, 0), completions.make(4));
    device->latency = 3000;
    device->render(3000);
    ASSERT_TRUE(device->settled());
    EXPECT_EQ(completions.count(), 2u);
    node->stop();
    device->render(10);
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 4; }, 10s));
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}, {4, false}}));
}

// An output that queues much takes back what it holds and has not played, and has it
// rendered afresh: the players go on from the frame being heard, their completions once.
TEST(AudioEngine, ARewindRendersAgainFromTheHeardFrame)
{
    const AudioFormat format{44100, 2};
    HeldGraph graph(format);
    auto* device = graph.device;
    auto& node = graph.node;
    const auto heardPosition = [&] { return graph.heardPosition(); };
    const auto ramp = [](float from, std::size_t n) {
        std::vector<float> expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = from + static_cast<float>(i);
        return expected;
    };

    Completions completions;
    node->scheduleBuffer(rampBuffer(format, 3000, 0), completions.make(1));
    node->scheduleBuffer(rampBuffer(format, 3000, 3000), completions.make(2));
    node->play();
    EXPECT_EQ(device->source.load()->renderableFrames(), 6000);
    device->latency = 2205;
    device->render(4410);
    EXPECT_EQ(heardPosition(), 2205);

    struct Step {
        std::uint32_t back;      // taken back from the end of what was rendered
        std::uint32_t rendered;  // then rendered afresh
        float first;             // the first frame of it
    };
    // Back into the first buffer, across into the second; then again within the second.
    for (const auto& step : {Step{2205, 3000, 2205}, Step{1000, 500, 4205}}) {
        SCOPED_TRACE(step.back);
        EXPECT_EQ(device->source.load()->rewindOutput(step.back), step.back);
        device->latency = 0;
        EXPECT_EQ(heardPosition(), std::int64_t(step.first));
        EXPECT_EQ(device->render(step.rendered), ramp(step.first, step.rendered));
    }
    EXPECT_EQ(device->source.load()->renderableFrames(), 6000 - 4705);
    ASSERT_TRUE(device->settled());
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}}));
    EXPECT_EQ(device->render(1295), ramp(4705, 1295));
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 2; }, 10s));
    ASSERT_TRUE(device->settled());
    EXPECT_EQ(completions.calls, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    // Nothing to render, nothing paused to play: nothing is written.
    EXPECT_EQ(device->source.load()->renderableFrames(), 0);
}

// A device that applies the volume itself is told it and given the signal without it; a
// change of the equalizer has it render what it queued afresh, a setting left as it was not.
TEST(AudioEngine, TheVolumeAndTheEqualizerChangesGoToTheOutput)
{
    const AudioFormat format{44100, 2};
    auto eq = std::make_shared<AudioUnitEQ>(1);
    HeldGraph graph(format, eq, 0.5f);
    auto* device = graph.device;
    auto& node = graph.node;
    EXPECT_EQ(device->volume, 0.5f);
    graph.engine.mainMixerNode().setOutputVolume(0.25f);
    EXPECT_EQ(device->volume, 0.25f);

    node->scheduleBuffer(sineBuffer(format, 44100, 440, 0.5f));
    node->play();
    const double full = rms(device->render(4410, true), 441);
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(rms(device->render(4410), 441), 0.25 * full, 0.01);

    ASSERT_TRUE(device->settled());
    EXPECT_EQ(device->rewrites, 0);
    eq->band(0).setGain(6);
    ASSERT_TRUE(testing_support::runUntil([&] { return device->rewrites == 1; }, 10s));
    eq->band(0).setGain(6);
    eq->setGlobalGain(0);
    ASSERT_TRUE(device->settled());
    EXPECT_EQ(device->rewrites, 1);
}

// A graph reconnected while it runs goes on through the new connections: what the device
// holds and has not played is rendered again from the frame heard, and a node put into the
// signal path starts at its settings, not gliding from those of its last render.
TEST(AudioEngine, AReconnectWhileRunningRendersOnThroughTheNewGraphFromTheHeardFrame)
{
    const AudioFormat format{44100, 2};
    auto eq = std::make_shared<AudioUnitEQ>(1);
    eq->setGlobalGain(6);
    HeldGraph graph(format, eq);
    auto* device = graph.device;
    auto& node = graph.node;
    auto& engine = graph.engine;
    const auto ramp = [](float from, std::size_t n, float gain) {
        std::vector<float> expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = (from + static_cast<float>(i)) * gain;
        return expected;
    };
    const auto expectNear = [](const std::vector<float>& rendered, const std::vector<float>& expected) {
        ASSERT_EQ(rendered.size(), expected.size());
        for (std::size_t i = 0; i < rendered.size(); ++i)
            ASSERT_FLOAT_EQ(rendered[i], expected[i]) << i;
    };
    const auto rewritten = [&](int before) {
        return testing_support::runUntil([&] { return device->rewrites > before; }, 10s);
    };

    node->scheduleBuffer(rampBuffer(format, 20000, 0));
    node->play();
    expectNear(device->render(4410), ramp(0, 4410, std::pow(10.0f, 6 / 20.0f)));
    device->latency = 2205;
    ASSERT_TRUE(device->settled());

    int rewrites = device->rewrites;
    engine.reconnect([&] {
        engine.disconnectNodeOutput(*eq);
        engine.connect(*node, engine.mainMixerNode(), format);
    });
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(eq->outputFormat().isValid());
    ASSERT_TRUE(rewritten(rewrites));
    ASSERT_EQ(device->source.load()->rewindOutput(2205), 2205u);
    device->latency = 0;
    expectNear(device->render(1000), ramp(2205, 1000, 1));

    // Changed while out of the path: heard at once when it comes back.
    eq->setGlobalGain(12);
    ASSERT_TRUE(device->settled());
    rewrites = device->rewrites;
    engine.reconnect([&] {
        engine.connect(*node, *eq, format);
        engine.connect(*eq, engine.mainMixerNode(), format);
    });
    ASSERT_TRUE(rewritten(rewrites));
    expectNear(device->render(1000), ramp(3205, 1000, std::pow(10.0f, 12 / 20.0f)));
}

// A real-time output renders on while the graph is reconnected again and again: no render
// ever sees a connection half made (the race build checks it), and the clock goes on.
TEST(AudioEngine, ReconnectsNeverRaceARealTimeRender)
{
    const AudioFormat format{44100, 2};
    AudioEngine engine(std::make_unique<SilentClockOutput>(64));
    auto node = std::make_shared<AudioPlayerNode>();
    auto eq = std::make_shared<AudioUnitEQ>(10);
    engine.attach(node);
    engine.attach(eq);
    engine.connect(*node, engine.mainMixerNode(), format);
    ASSERT_TRUE(engine.start());
    for (int i = 0; i < 4; ++i)
        node->scheduleBuffer(sineBuffer(format, 44100, 440, 0.5f));
    node->play();
    for (int i = 0; i < 400; ++i) {
        engine.reconnect([&] {
            engine.disconnectNodeOutput(*eq);
            if (i % 2 == 0) {
                engine.connect(*node, *eq, format);
                engine.connect(*eq, engine.mainMixerNode(), format);
            } else {
                engine.connect(*node, engine.mainMixerNode(), format);
            }
        });
        if (i % 50 == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(eq->outputFormat().isValid());
    ASSERT_TRUE(testing_support::runUntil([&] { return node->playerTime({}) && node->playerTime({})->sampleTime > 4410; }, 10s));
    engine.stop();
}

// The end of what was scheduled is told a little before it is heard, however much the
// device still holds: a device holding seconds does not end the file seconds early.
TEST(AudioEngine, TheLastCompletionIsToldShortlyBeforeItIsHeard)
{
    const AudioFormat format{44100, 2};
    HeldGraph graph(format);
    auto* device = graph.device;
    auto& node = graph.node;

    Completions completions;
    const auto lead = static_cast<std::uint32_t>(format.sampleRate * AudioEngine::endLeadSeconds);
    const std::uint32_t frames = 2 * lead;
    node->scheduleBuffer(rampBuffer(format, frames, 0), completions.make(1));
    node->play();
    device->latency = frames;
    device->render(frames);
    ASSERT_TRUE(device->settled());
    EXPECT_EQ(completions.count(), 0u);
    device->latency = lead - 10;
    ASSERT_TRUE(testing_support::runUntil([&] { return completions.count() == 1; }, 10s));
}
