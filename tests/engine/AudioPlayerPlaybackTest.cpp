#include "engine/AudioEqualizer.h"
#include "engine/AudioPlayer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/audio/SDLAudioOutput.h"
#include "platform/audio/SilentClockOutput.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/engine/DecodingSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QScopeGuard>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using platform::AudioEngine;

namespace {

constexpr double rate = 44100;
constexpr std::int64_t flacFrame = 4608; // a packet of the FLAC fixtures

struct Delegate : QObject, AudioPlayerDelegate {
    int finished = 0;
    std::vector<float> volumes;
    void audioPlayerDidFinishPlaying(AudioPlayer*, bool successfully) override
    {
        EXPECT_TRUE(successfully);
        ++finished;
    }
    void audioPlayerDidChangeVolume(AudioPlayer*, float volume) override { volumes.push_back(volume); }
};

// Interleaved stereo floats, as the ffmpeg command decoded the fixture.
std::vector<float> reference(const QString& name)
{
    QFile file(testing_support::fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// The frame of the reference at which the rendered samples begin, searched near a frame.
std::optional<std::int64_t> locate(const std::vector<float>& ref, const std::vector<float>& rendered, std::int64_t near)
{
    const std::int64_t frames = static_cast<std::int64_t>(ref.size() / 2);
    for (std::int64_t d = 0; d <= 3 * flacFrame; ++d)
        for (const std::int64_t k : {near - d, near + d}) {
            if (k < 0 || k + static_cast<std::int64_t>(rendered.size() / 2) > frames)
                continue;
            if (std::equal(rendered.begin(), rendered.end(), ref.begin() + 2 * k))
                return k;
        }
    return std::nullopt;
}

class AudioPlayerPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
        AudioEngine::setDefaultOutputFactory([] { return std::make_unique<platform::ManualRenderingOutput>(); });
    }
    void TearDown() override
    {
        // Players still owned by a test end with it; fills of theirs still hold them.
        players_.clear();
        testing_support::runFor(50ms);
        AudioEngine::setDefaultOutputFactory({});
    }

    std::shared_ptr<AudioPlayer> open(const QString& name, Delegate* delegate = nullptr)
    {
        auto player = AudioPlayer::create(testing_support::fixture(name));
        EXPECT_TRUE(player.has_value()) << name.toStdString();
        if (!player)
            return nullptr;
        if (delegate)
            (*player)->setDelegate(delegate);
        players_.push_back(*player);
        return *player;
    }

    // Pulls frames from the player's manual output, in chunks, each once it has been decoded
    // (waitForAudio) or straight away; answers interleaved stereo (or mono) samples.
    static std::vector<float> render(AudioPlayer& player, std::int64_t frames, bool waitForAudio = true,
                                     std::uint32_t chunk = 1000)
    {
        std::vector<float> out;
        const auto format = player.engine()->outputFormat();
        platform::PCMBuffer buffer(format, chunk);
        for (std::int64_t done = 0; done < frames;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(chunk, frames - done));
            if (waitForAudio) {
                EXPECT_TRUE(testing_support::runUntil([&] { return player.playerNode()->queuedFrameCount() >= n; }, 30s))
                    << "no audio after " << done << " frames";
            }
            auto* output = player.engine()->manualRenderingOutput();
            EXPECT_EQ(output->render(buffer, n), n);
            for (std::uint32_t i = 0; i < n; ++i)
                for (int c = 0; c < format.channelCount; ++c)
                    out.push_back(buffer.channel(c)[i]);
            done += n;
        }
        return out;
    }

    std::vector<std::shared_ptr<AudioPlayer>> players_;
};

void expectSame(const std::vector<float>& actual, const std::vector<float>& expected, std::size_t from = 0)
{
    ASSERT_LE(from + actual.size(), expected.size());
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin() + static_cast<std::ptrdiff_t>(from));
    EXPECT_EQ(mismatch.first, actual.end()) << "first difference at sample " << (mismatch.first - actual.begin());
}

} // namespace

TEST_F(AudioPlayerPlayback, RendersTheDecodedSamplesInOrderThenEndsOnceAndRestarts)
{
    Delegate delegate;
    auto player = open("playback-noise.flac", &delegate);
    ASSERT_TRUE(player);
    const auto ref = reference("playback-noise.f32");
    const auto frames = static_cast<std::int64_t>(ref.size() / 2);
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_FALSE(player->playing());

    player->play();
    EXPECT_TRUE(player->playing());
    // Every refill of the three buffers in between: no gap, no repeat.
    auto played = render(*player, frames - 100);
    expectSame(played, ref);
    testing_support::runFor(100ms);
    EXPECT_EQ(delegate.finished, 0); // not before the last audio
    EXPECT_NEAR(player->currentTime(), double(frames - 100) / rate, 1e-9);

    const auto last = render(*player, 100);
    expectSame(last, ref, ref.size() - 200);
    const auto after = render(*player, 4410, false);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float s) { return s == 0.0f; }));
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished > 0; }));
    render(*player, 4410, false);
    testing_support::runFor(200ms);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->currentTime(), player->duration());

    // The next play starts again from the beginning.
    player->play();
    EXPECT_TRUE(player->playing());
    expectSame(render(*player, 3000), ref);
}

// Holds the engine's callback thread: a node of its own in the player's graph, whose silent
// one-frame buffers have completions that wait for the test. Completions of the player's
// buffers played meanwhile wait behind it, so the test can act before the player hears of
// them.
class CallbackGate {
public:
    explicit CallbackGate(AudioEngine& engine) : engine_(engine)
    {
        const auto format = engine.outputFormat();
        engine.stop();
        engine.attach(node_);
        engine.connect(*node_, engine.mainMixerNode(), format);
        EXPECT_TRUE(engine.start());
        node_->play();
        silence_ = std::make_shared<platform::PCMBuffer>(format, 1);
        silence_->setFrameLength(1);
    }

    // Queues a frame whose completion holds the callback thread until release().
    void hold()
    {
        node_->scheduleBuffer(silence_, [this](bool) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            held_ = released_ = false;
        });
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Queues a frame and waits, rendering it, until its completion has run: every completion
    // queued before it has run too.
    bool drain(platform::ManualRenderingOutput& output)
    {
        std::atomic<bool> passed = false;
        node_->scheduleBuffer(silence_, [&passed](bool) { passed = true; });
        platform::PCMBuffer scratch(engine_.outputFormat(), 1);
        output.render(scratch, 1);
        return testing_support::runUntil([&] { return passed.load(); }, 30s);
    }

private:
    AudioEngine& engine_;
    std::shared_ptr<platform::AudioPlayerNode> node_ = std::make_shared<platform::AudioPlayerNode>();
    std::shared_ptr<platform::PCMBuffer> silence_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// A player opened on its own thread plays the same samples as one opened here; its answer
// comes on the main thread, and a failure says whether a file was there at all.
TEST_F(AudioPlayerPlayback, APlayerOpenedInTheBackgroundPlaysTheSame)
{
    const auto opening = AudioPlayer::createInBackground(testing_support::fixture("playback-noise.flac"));
    bool told = false;
    QObject context;
    opening->whenOpened(&context, [&] {
        EXPECT_TRUE(platform::isMainThread());
        told = true;
    });
    ASSERT_TRUE(testing_support::runUntil([&] { return told; }));
    EXPECT_TRUE(opening->wait(0ms));
    const auto created = opening->result();
    ASSERT_TRUE(created && created->has_value());
    const auto player = **created;
    players_.push_back(player);
    EXPECT_EQ(opening->result()->value(), player) << "one player, its graph built once";
    player->play();
    expectSame(render(*player, 3000), reference("playback-noise.f32"));

    for (const bool missing : {true, false}) {
        const QString path = missing ? QStringLiteral("/nonexistent/a.flac") : testing_support::fixture("playback-noise.f32");
        const auto failed = AudioPlayer::createInBackground(path);
        ASSERT_TRUE(failed->wait(30s)) << path.toStdString();
        ASSERT_TRUE(failed->result());
        EXPECT_FALSE(failed->result()->has_value());
        EXPECT_EQ(failed->fileMissing(), missing);
    }
}

TEST_F(AudioPlayerPlayback, APauseJustAfterABufferFinishedLeavesTheCycleWhole)
{
    // Where the player's buffers end: the fills of a decoder of its own run the same way.
    std::vector<std::int64_t> ends;
    {
        auto decoder = AudioPlayer::create(testing_support::fixture("playback-noise.flac"), AudioPlayer::Setup::DecodingOnly);
        ASSERT_TRUE(decoder);
        std::int64_t end = 0;
        for (const auto& fill : decoding_support::decodeAll(*decoder).fills)
            ends.push_back(end += fill.buffer->frameLength());
        ASSERT_GE(ends.size(), 4u);
    }
    auto player = open("playback-noise.flac");
    ASSERT_TRUE(player);
    const auto ref = reference("playback-noise.f32");
    const auto frames = static_cast<std::int64_t>(ref.size() / 2);
    auto& output = *player->engine()->manualRenderingOutput();
    CallbackGate gate(*player->engine());

    player->play();
    std::vector<float> played;
    auto append = [&](const std::vector<float>& samples) { played.insert(played.end(), samples.begin(), samples.end()); };
    // Three times: the last frame of a buffer is played, and the pause comes before the
    // player hears that the buffer is free.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto end = ends[static_cast<std::size_t>(i)];
        append(render(*player, end - 2 - static_cast<std::int64_t>(played.size() / 2)));
        gate.hold();
        append(render(*player, 1));
        ASSERT_TRUE(gate.waitUntilHeld());
        append(render(*player, 1)); // the buffer's last frame
        player->pause();
        gate.release();
        ASSERT_TRUE(gate.drain(output));
        player->play();
    }
    // Every buffer came back into the cycle: the file plays on to its end, sample for sample.
    ASSERT_TRUE(testing_support::runUntil([&] { return player->playerNode()->queuedFrameCount() > 0; }, 30s))
        << "playing with nothing queued";
    append(render(*player, frames - static_cast<std::int64_t>(played.size() / 2)));
    expectSame(played, ref);
}

TEST_F(AudioPlayerPlayback, AFileWithoutADurationStartsAgainAfterItsEnd)
{
    Delegate delegate;
    auto player = open("playback-unsized.flac", &delegate);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->duration(), 0.0);
    const auto ref = reference("playback-unsized.f32");
    const auto frames = static_cast<std::int64_t>(ref.size() / 2);

    player->play();
    render(*player, 3000);
    // A pause and play in the middle go on from there.
    player->pause();
    player->play();
    expectSame(render(*player, frames - 3000), ref, 6000);
    render(*player, 4410, false);
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 1; }));
    EXPECT_FALSE(player->playing());

    player->play();
    EXPECT_TRUE(player->playing());
    expectSame(render(*player, 3000), ref);
}

TEST_F(AudioPlayerPlayback, SeekLandsAtItsTargetWithinOnePacket)
{
    struct Case {
        const char* name;
        double first;
        double target;
        bool playingBefore;
    };
    const Case cases[] = {
        {"forward while paused", 0, 1.7, false},
        {"backward while paused", 2.2, 0.4, false},
        {"forward after a pause while playing (a slider drag)", 0.5, 2.5, true},
        {"to the same place", 1.0, 1.0, false},
    };
    const auto ref = reference("playback-noise.f32");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = open("playback-noise.flac");
        ASSERT_TRUE(player);
        player->seek(c.first);
        if (c.playingBefore) {
            player->play();
            render(*player, 2000);
            player->pause();
        }
        player->seek(c.target);
        if (!c.playingBefore) {
            EXPECT_EQ(player->currentTime(), c.target);
            player->play();
        }
        EXPECT_TRUE(player->playing());
        const auto played = render(*player, 3000);
        const auto target = static_cast<std::int64_t>(c.target * rate);
        const auto at = locate(ref, played, target);
        ASSERT_TRUE(at.has_value());
        EXPECT_LE(std::abs(*at - target), flacFrame);
        EXPECT_NEAR(player->currentTime(), c.target + 3000 / rate, 1e-9);
    }
}

TEST_F(AudioPlayerPlayback, LoopRewindsAndPlaysOn)
{
    Delegate delegate;
    auto player = open("playback-short.flac", &delegate);
    ASSERT_TRUE(player);
    const auto ref = reference("playback-short.f32");
    const auto frames = static_cast<std::int64_t>(ref.size() / 2);
    player->setLoop(true);
    player->play();
    expectSame(render(*player, frames), ref);
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 1; }));
    // After the rewind the file plays again from its first sample.
    expectSame(render(*player, frames), ref);
    EXPECT_TRUE(player->playing());
    EXPECT_NEAR(player->currentTime(), double(frames) / rate, 1e-6); // duration is single precision
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 2; }));
    testing_support::runFor(100ms);
    EXPECT_EQ(delegate.finished, 2);

    // A seek with loop on never rewinds by itself.
    player->pause();
    player->seek(0.5);
    EXPECT_TRUE(player->playing());
    const auto played = render(*player, 2000);
    ASSERT_TRUE(locate(ref, played, static_cast<std::int64_t>(0.5 * rate)).has_value());

    // A pause between the last audio and the rewind on the main queue is not undone by it.
    player->seek(1.0);
    EXPECT_TRUE(player->playing());
    ASSERT_TRUE(testing_support::runUntil([&] { return player->fillBufferQueue().operationCount() == 0; }));
    render(*player, static_cast<std::int64_t>(0.5 * rate), false); // to the end, events held back
    player->pause();
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 3; }));
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(player->playerNode()->isPlaying());
    EXPECT_EQ(player->currentTime(), 0.0);
}

TEST_F(AudioPlayerPlayback, PauseStopAndSeekFollowTheTransportRules)
{
    const auto ref = reference("playback-noise.f32");
    {
        SCOPED_TRACE("a seek to a negative time goes to 0; a paused seek past the end moves to the end");
        auto player = open("playback-noise.flac");
        player->seek(-3);
        EXPECT_EQ(player->currentTime(), 0.0);
        player->seek(12.5);
        EXPECT_EQ(player->currentTime(), player->duration());
        EXPECT_FALSE(player->playing());
        player->seek(std::nan(""));
        EXPECT_EQ(player->currentTime(), 0.0);
    }
    {
        SCOPED_TRACE("a seek after pausing a playing player resumes");
        auto player = open("playback-noise.flac");
        player->play();
        render(*player, 2000);
        player->pause();
        EXPECT_FALSE(player->playing());
        const auto paused = render(*player, 1000, false);
        EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float s) { return s == 0.0f; }));
        player->seek(1.0);
        EXPECT_TRUE(player->playing());
        ASSERT_TRUE(locate(ref, render(*player, 2000), 44100).has_value());
    }
    {
        SCOPED_TRACE("after pausing a playing player, a seek past the end restarts from 0");
        auto player = open("playback-noise.flac");
        player->play();
        render(*player, 2000);
        player->pause();
        player->seek(10);
        EXPECT_TRUE(player->playing());
        EXPECT_EQ(player->currentTime(), 0.0);
        expectSame(render(*player, 3000), ref);
    }
    {
        SCOPED_TRACE("a seek after the player paused itself at the end does not resume");
        Delegate delegate;
        auto player = open("playback-short.flac", &delegate);
        player->play();
        render(*player, static_cast<std::int64_t>(reference("playback-short.f32").size() / 2));
        ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 1; }));
        player->seek(0.5);
        EXPECT_FALSE(player->playing());
        EXPECT_EQ(player->currentTime(), 0.5);
    }
    {
        SCOPED_TRACE("stop silences and discards; a seek and play bring sound back");
        auto player = open("playback-noise.flac");
        player->play();
        render(*player, 2000);
        player->stop();
        EXPECT_FALSE(player->playing());
        player->play(); // the stopped node has nothing queued any more
        const auto silent = render(*player, 2000, false);
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0.0f; }));
        player->seek(0);
        player->play();
        expectSame(render(*player, 2000), ref);
    }
}

TEST_F(AudioPlayerPlayback, VolumeReachesTheDelegateAndScalesTheOutput)
{
    Delegate delegate;
    auto player = open("playback-noise.flac", &delegate);
    player->setVolume(0.3f);
    EXPECT_EQ(delegate.volumes, std::vector<float>{0.3f});
    EXPECT_EQ(player->volume(), 0.3f);
    render(*player, 1000, false); // a device renders silence before play: the volume glides there
    player->play();
    const auto ref = reference("playback-noise.f32");
    const auto played = render(*player, 3000);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_FLOAT_EQ(played[i], ref[i] * 0.3f) << i;
}

TEST_F(AudioPlayerPlayback, EqualizerBoostsItsBandAndOffLeavesTheSignalAlone)
{
    const auto ref = reference("playback-tone-1k.f32");
    auto& equalizer = AudioEqualizer::shared();
    ASSERT_EQ(equalizer.frequencies().at(5), 1000.0f);
    equalizer.setFrequency6Gain(12);

    equalizer.setActive(false);
    auto plain = open("playback-tone-1k.flac");
    plain->play();
    expectSame(render(*plain, 44100), ref);

    equalizer.setActive(true);
    auto boosted = open("playback-tone-1k.flac");
    boosted->play();
    const auto loud = render(*boosted, 44100);
    const double gain = 20 * std::log10(rms(loud, 8820, loud.size()) / rms(ref, 8820, loud.size()));
    EXPECT_NEAR(gain, 12.0, 1.0);

    // A band beyond the Nyquist frequency of an 11025 Hz file stays sound.
    equalizer.setFrequency10Gain(24);
    auto low = open("playback-tone-11025.wav");
    low->play();
    const auto lowPlayed = render(*low, 11025);
    EXPECT_TRUE(std::all_of(lowPlayed.begin(), lowPlayed.end(), [](float s) { return std::isfinite(s) && std::fabs(s) < 4; }));
}

TEST_F(AudioPlayerPlayback, SwitchingTheEqualizerOnWhilePlayingKeepsPositionVolumeAndGains)
{
    auto& equalizer = AudioEqualizer::shared();
    equalizer.setActive(false);
    auto player = open("playback-noise.flac");
    equalizer.setGlobalGain(3);
    equalizer.setFrequency2Gain(-4);
    player->setVolume(0.5f);
    player->play();
    render(*player, 44100);
    const auto engine = player->engine();
    EXPECT_FALSE(player->equalizerUnit()->outputFormat().isValid()); // attached, not connected

    platform::LogCapture log;
    equalizer.setActive(true); // posts the configuration change on this thread
    EXPECT_TRUE(log.contains(QStringLiteral("setupAudioEngine")));
    EXPECT_EQ(player->engine(), engine); // the graph plays on, through the same output
    EXPECT_TRUE(player->playing());
    EXPECT_NEAR(player->currentTime(), 1.0, 0.05);
    EXPECT_EQ(player->engine()->mainMixerNode().outputVolume(), 0.5f);
    EXPECT_EQ(player->volume(), 0.5f);
    auto* unit = player->equalizerUnit();
    EXPECT_TRUE(unit->outputFormat().isValid());
    EXPECT_EQ(unit->globalGain(), 3.0f);
    EXPECT_EQ(unit->band(1).gain(), -4.0f);
    EXPECT_EQ(unit->band(1).frequency(), 64.0f);
    EXPECT_EQ(unit->band(1).bandwidth(), 1.0f);
    render(*player, 4410);
    EXPECT_NEAR(player->currentTime(), 1.1, 0.05 + flacFrame / rate);

    // Off again: the unit leaves the signal path but keeps following the model.
    equalizer.setActive(false);
    EXPECT_FALSE(player->equalizerUnit()->outputFormat().isValid());
    equalizer.setFrequency3Gain(5);
    EXPECT_EQ(player->equalizerUnit()->band(2).gain(), 5.0f);
}

// The switch goes on from the frame heard, through the output it played through: not one
// sample lost or played twice, and the equalizer heard from the first sample on.
TEST_F(AudioPlayerPlayback, SwitchingTheEqualizerGoesOnFromTheFrameHeardThroughTheSameOutput)
{
    const auto ref = reference("playback-noise.f32");
    auto& equalizer = AudioEqualizer::shared();
    equalizer.setActive(false);
    // The bands flat: the unit is a plain gain, so that every sample can be told.
    equalizer.setGlobalGain(6);
    const float boost = std::pow(10.0f, 6 / 20.0f);
    int outputs = 0;
    AudioEngine::setDefaultOutputFactory([&] {
        ++outputs;
        return std::make_unique<platform::ManualRenderingOutput>();
    });
    auto player = open("playback-noise.flac");
    ASSERT_TRUE(player);
    player->setVolume(0.5f);
    player->setLoop(true);
    render(*player, 1000, false); // the volume glides there before the play
    player->play();
    auto* output = player->engine()->manualRenderingOutput();
    // The reference from the frame given on, at the gain given.
    const auto expectFrom = [&](const std::vector<float>& played, std::int64_t frame, float gain) {
        ASSERT_LE(std::size_t(2 * frame) + played.size(), ref.size());
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_NEAR(played[i], ref[std::size_t(2 * frame) + i] * gain, 1e-6f) << "sample " << i;
    };

    struct Step {
        const char* name;
        bool active;
        bool playing; // while switched
        float gain;   // of what follows
    };
    std::int64_t at = 0;
    expectFrom(render(*player, 22050), 0, 0.5f);
    at += 22050;
    for (const Step& step : {Step{"on while playing", true, true, boost}, Step{"off while playing", false, true, 1},
                             Step{"on while paused", true, false, boost}}) {
        SCOPED_TRACE(step.name);
        if (!step.playing) {
            EXPECT_NEAR(player->currentTime(), double(at) / rate, 1e-9); // paused, it stays there
            player->pause();
        }
        platform::LogCapture log;
        equalizer.setActive(step.active);
        EXPECT_TRUE(log.contains(QStringLiteral("setupAudioEngine")));
        EXPECT_EQ(outputs, 1) << "a second output";
        EXPECT_EQ(player->engine()->manualRenderingOutput(), output);
        EXPECT_EQ(player->playing(), step.playing);
        EXPECT_NEAR(player->currentTime(), double(at) / rate, 1e-9);
        EXPECT_EQ(player->volume(), 0.5f);
        EXPECT_TRUE(player->loop());
        if (!step.playing)
            player->play();
        expectFrom(render(*player, 4410), at, 0.5f * step.gain);
        at += 4410;
    }
}

TEST_F(AudioPlayerPlayback, EqualizerNoticesReachTheUnitAndBadBandIndexesAreIgnored)
{
    auto player = open("playback-noise.flac");
    auto* unit = player->equalizerUnit();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (int i = 0; i < unit->bandCount(); ++i)
        unit->band(i).setGain(7);
    for (const QVariant& object : {QVariant(10), QVariant(-1), QVariant(), QVariant(QStringLiteral("2")), QVariant(2.5)})
        center.post(AudioEqualizerNotifications::frequencyChanged, object);
    for (int i = 0; i < unit->bandCount(); ++i)
        EXPECT_EQ(unit->band(i).gain(), 7.0f) << i;

    center.post(AudioEqualizerNotifications::frequencyChanged, QVariant(2));
    EXPECT_EQ(unit->band(2).gain(), 0.0f);
    AudioEqualizer::shared().setGlobalGain(-6);
    EXPECT_EQ(unit->globalGain(), -6.0f);
    center.post(AudioEqualizerNotifications::presetChanged);
    for (int i = 0; i < unit->bandCount(); ++i)
        EXPECT_EQ(unit->band(i).gain(), 0.0f) << i;
}

// A fill that stalls (a file that stops answering once opened, as on a stuck mount) never
// holds the main thread: a seek returns at once, and the file plays from its target once
// it answers again.
TEST_F(AudioPlayerPlayback, ASeekNeverWaitsForAFillThatStalls)
{
    const auto ref = reference("playback-noise.f32");
    auto player = open("playback-noise.flac");
    ASSERT_TRUE(player);
    ASSERT_TRUE(testing_support::runUntil([&] { return player->fillBufferQueue().operationCount() == 0; }));
    // The queue's next operation stands for a read that does not return; far beyond what a
    // seek may take, it lets go by itself so that a failing run still ends.
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool answered = false;
    player->fillBufferQueue().addOperation([&] {
        std::unique_lock lock(mutex);
        stalled = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return answered; });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return stalled; }));
    }

    QElapsedTimer clock;
    clock.start();
    player->seek(1.0);
    player->play();
    EXPECT_LT(clock.elapsed(), 20000) << "the seek waited for the stalled fill";
    EXPECT_EQ(player->currentTime(), 1.0);
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    const auto played = render(*player, 3000);
    const auto target = static_cast<std::int64_t>(1.0 * rate);
    const auto at = locate(ref, played, target);
    ASSERT_TRUE(at.has_value());
    EXPECT_LE(std::abs(*at - target), flacFrame);
}

TEST_F(AudioPlayerPlayback, ReleasedWhileItsFillsStillRun)
{
    std::weak_ptr<AudioPlayer> weak;
    {
        auto player = AudioPlayer::create(testing_support::fixture("playback-noise.flac"));
        ASSERT_TRUE(player);
        weak = *player;
        (*player)->play();
        (*player)->seek(1.0); // more fills queued; the last owner is one of them
    }
    ASSERT_TRUE(testing_support::runUntil([&] { return weak.expired(); }, 10s));
}

TEST_F(AudioPlayerPlayback, WithoutASoundDevicePlaysSilentlyInRealTime)
{
    const QByteArray saved = qgetenv("SDL_AUDIODRIVER");
    const auto restore = qScopeGuard([&] { qputenv("SDL_AUDIODRIVER", saved); });
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    AudioEngine::setDefaultOutputFactory({});

    platform::LogCapture log;
    Delegate delegate;
    auto player = open("playback-short.flac", &delegate);
    ASSERT_TRUE(player);
    const auto lines = log.lines();
    const auto setupLine = lines.indexOf(QStringLiteral("setupAudioEngine"));
    ASSERT_GE(setupLine, 0);
    ASSERT_GT(lines.size(), setupLine + 1);
    EXPECT_TRUE(lines.at(setupLine + 1).startsWith(platform::SDLAudioOutput::initFailurePrefix)) << lines.at(setupLine + 1).toStdString();

    player->play();
    ASSERT_TRUE(testing_support::runUntil([&] { return player->currentTime() > 0.2; }, 10s));
    // Switching the equalizer tries the device again, as every graph built afresh does.
    platform::LogCapture switched;
    AudioEqualizer::shared().setActive(true);
    EXPECT_TRUE(std::ranges::any_of(switched.lines(), [](const QString& line) {
        return line.startsWith(platform::SDLAudioOutput::initFailurePrefix);
    }));
    EXPECT_TRUE(player->playing());
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished == 1; }, 20s));
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->currentTime(), player->duration());
}

TEST_F(AudioPlayerPlayback, SeeksAndRebuildsWhileARealTimeOutputPlays)
{
    AudioEngine::setDefaultOutputFactory([] { return std::make_unique<platform::SilentClockOutput>(256); });
    Delegate delegate;
    auto player = open("playback-noise.flac", &delegate);
    ASSERT_TRUE(player);
    player->setLoop(true);
    player->play();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> position(0, 3.2);
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0)
            player->pause();
        player->seek(position(random));
        if (i == 20)
            AudioEqualizer::shared().setActive(true);
        if (i % 7 == 0)
            player->setVolume(float(i % 5) / 4);
        testing_support::runFor(std::chrono::milliseconds(random() % 15));
        player->currentTime();
    }
    player->seek(2.9);
    player->play();
    // It goes on playing through the end and around again.
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate.finished >= 1 && player->currentTime() > 0.1 && player->currentTime() < 1; }, 20s));
    EXPECT_TRUE(player->playing());
    player->stop();
}

TEST_F(AudioPlayerPlayback, AConfigurationChangeFromAnotherThreadRebuildsOnTheMainThread)
{
    auto player = open("playback-noise.flac");
    player->setVolume(0.7f);
    player->play();
    render(*player, 22050);
    const std::weak_ptr<AudioEngine> oldEngine = player->engine();

    // As an engine's callback thread posts it when its device goes away.
    std::thread([] {
        platform::NotificationCenter::defaultCenter().post(platform::AudioEngineConfigurationChangeNotification);
    }).join();
    EXPECT_FALSE(oldEngine.expired()); // nothing happens on the posting thread
    ASSERT_TRUE(testing_support::runUntil([&] { return oldEngine.expired(); }));
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->engine()->mainMixerNode().outputVolume(), 0.7f);
    EXPECT_NEAR(player->currentTime(), 0.5, 0.01);
    auto ref = reference("playback-noise.f32");
    for (auto& s : ref)
        s *= 0.7f;
    ASSERT_TRUE(locate(ref, render(*player, 2000), 22050).has_value());
}
