// The real device path: a tone through the SDL output into PulseAudio null sinks, recorded
// from their monitors. Runs only where scripts/test.d/pulseaudio.sh started the server.
#include "engine/AudioEqualizer.h"
#include "engine/AudioPlayer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr int recordRate = 44100;

// parec on a sink's monitor: the mono mix of what the sink plays, readable while it records.
class MonitorRecording {
public:
    // A recorder asking for a short latency shortens the sink's buffer to it.
    explicit MonitorRecording(const QString& sink, int latencyMilliseconds = 20)
        : path_(dir_.filePath(QStringLiteral("recorded.raw")))
    {
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                      QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(recordRate),
                      QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=%1").arg(latencyMilliseconds), path_});
        EXPECT_TRUE(parec_.waitForStarted(10000));
    }
    ~MonitorRecording() { finish(); }

    // What has reached the file so far.
    std::vector<float> samples() const
    {
        QFile recorded(path_);
        if (!recorded.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = recorded.readAll();
        std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    }

    std::vector<float> finish()
    {
        if (parec_.state() != QProcess::NotRunning) {
            parec_.terminate();
            parec_.waitForFinished(10000);
        }
        return samples();
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QProcess parec_;
};

// The loudest frequency between 100 Hz and 5 kHz, in 5 Hz steps, over the given samples.
double dominantFrequency(const std::vector<float>& s)
{
    double best = 0, bestPower = -1;
    for (double f = 100; f <= 5000; f += 5) {
        // Goertzel.
        const double k = 2 * std::cos(2 * std::numbers::pi * f / recordRate);
        double s1 = 0, s2 = 0;
        for (float x : s) {
            const double s0 = x + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

double rmsDecibels(const std::vector<float>& s)
{
    double sum = 0;
    for (float x : s)
        sum += double(x) * x;
    return 10 * std::log10(std::max(sum / double(std::max<std::size_t>(s.size(), 1)), 1e-20));
}

// The 50 ms windows of a recording in which the tone sounds: their levels and samples.
struct Sounding {
    std::vector<double> levels;
    std::vector<float> samples;

    // Immune to a dropout that a loaded machine may cause.
    double medianLevel() const
    {
        auto sorted = levels;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        return sorted.empty() ? -200 : *middle;
    }
};

Sounding sounding(const std::vector<float>& recorded, double threshold)
{
    constexpr std::size_t window = recordRate / 20;
    Sounding result;
    for (std::size_t i = 0; i + window <= recorded.size(); i += window) {
        const auto from = recorded.begin() + static_cast<std::ptrdiff_t>(i);
        const auto to = from + static_cast<std::ptrdiff_t>(window);
        const double level = rmsDecibels({from, to});
        if (level < threshold)
            continue;
        result.levels.push_back(level);
        result.samples.insert(result.samples.end(), from, to);
    }
    return result;
}

// The level the tone file holds, from its decoded reference (its two channels are equal).
double referenceLevel()
{
    QFile referenceFile(testing_support::fixture(QStringLiteral("playback-tone-1k.f32")));
    EXPECT_TRUE(referenceFile.open(QIODevice::ReadOnly));
    const QByteArray referenceBytes = referenceFile.readAll();
    std::vector<float> left(static_cast<std::size_t>(referenceBytes.size()) / sizeof(float) / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], referenceBytes.constData() + 2 * i * sizeof(float), sizeof(float));
    return rmsDecibels(left);
}

QByteArray pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    const std::string command = arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(process.waitForFinished(10000)) << command;
    EXPECT_EQ(process.exitCode(), 0) << command << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed();
}

// This process's streams (the server's sink inputs) as the server lists them.
QJsonArray ownStreams()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QJsonArray own;
    const auto inputs = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                                       QStringLiteral("sink-inputs")}))
                            .array();
    for (const auto& input : inputs)
        if (input[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString() == pid)
            own.append(input);
    return own;
}

// The sinks that this process's streams play into now; with onlySounding, leaving out the
// corked (paused) streams.
QStringList sinksPlayedInto(bool onlySounding = false)
{
    QHash<qint64, QString> names;
    const auto sinks = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                                      QStringLiteral("sinks")}))
                           .array();
    for (const auto& sink : sinks)
        names.insert(sink[QStringLiteral("index")].toInteger(), sink[QStringLiteral("name")].toString());
    QStringList played;
    for (const auto& input : ownStreams())
        if (!(onlySounding && input[QStringLiteral("corked")].toBool()))
            played << names.value(input[QStringLiteral("sink")].toInteger());
    return played;
}

// Waits, with the main loop running, until a costly condition holds; looks every 50 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    QElapsedTimer clock;
    clock.start();
    qint64 looked = -1000;
    bool held = false;
    testing_support::runUntil(
        [&] {
            if (clock.elapsed() - looked >= 50) {
                looked = clock.elapsed();
                held = condition();
            }
            return held;
        },
        timeout);
    return held;
}

// What the sink's monitor heard while the tone played: from the monitor's first samples
// until a second and a half of tone (louder than the threshold) was heard or the file ended.
std::vector<float> recordWhilePlaying(const QString& sink, const QString& file, double threshold)
{
    MonitorRecording recording(sink);
    // An idle null sink serves a new recorder only once its current block ends, up to two
    // seconds on.
    EXPECT_TRUE(eventually([&] { return !recording.samples().empty(); })) << "the monitor is not recorded";

    auto player = AudioPlayer::create(testing_support::fixture(file));
    EXPECT_TRUE(player.has_value());
    if (player) {
        EXPECT_TRUE((*player)->engine()->isRunning());
        (*player)->play();
        eventually([&] { return sounding(recording.samples(), threshold).levels.size() >= 30 || !(*player)->playing(); });
        (*player)->stop();
    }
    return recording.finish();
}

} // namespace

// Runs only where scripts/test.d/pulseaudio.sh started the server; every test plays through
// the sound device, with the equalizer and the preferences as new.
class PulseAudioPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = qEnvironmentVariable("WENDLE_PULSE_SINK");
        if (sink.isEmpty())
            GTEST_SKIP() << "needs the PulseAudio null sink of scripts/test.d/pulseaudio.sh";
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
        platform::AudioEngine::setDefaultOutputFactory({});
    }
    QString sink;
};

TEST_F(PulseAudioPath, ToneIsHeardAtItsPitchAndLevelWithAndWithoutTheEqualizer)
{

    const double expected = referenceLevel();
    struct Case {
        const char* name;
        bool active;
        float gain;
        double boost;
    };
    for (const auto& c : {Case{"equalizer off", false, 12, 0}, Case{"boosted band", true, 12, 12}}) {
        SCOPED_TRACE(c.name);
        AudioEqualizer::shared().setActive(c.active);
        AudioEqualizer::shared().setFrequency6Gain(c.gain);
        const auto recorded = recordWhilePlaying(sink, QStringLiteral("playback-tone-1k.flac"), expected + c.boost - 15);
        ASSERT_GT(recorded.size(), std::size_t(recordRate)) << "nothing recorded";
        auto heard = sounding(recorded, expected + c.boost - 15);
        ASSERT_GE(heard.levels.size(), 20u) << "the tone was not heard";
        EXPECT_NEAR(heard.medianLevel(), expected + c.boost, 1.0);
        heard.samples.resize(std::min<std::size_t>(heard.samples.size(), recordRate));
        EXPECT_NEAR(dominantFrequency(heard.samples), 1000, 10);
    }
}

// The output is opened on the default device, not on a named sink: the sound server then
// moves the stream to whatever sink becomes the default, converting to its rate and
// channels, and the player plays on.
TEST_F(PulseAudioPath, PlaybackFollowsTheDefaultSink)
{
    const QString other = qEnvironmentVariable("WENDLE_PULSE_OTHER_SINK");
    if (other.isEmpty())
        GTEST_SKIP() << "needs the PulseAudio null sinks of scripts/test.d/pulseaudio.sh";

    const double expected = referenceLevel();
    const QString removable = QStringLiteral("wendle_removable_sink");
    QString removableModule = QString::fromUtf8(
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=%1").arg(removable),
               QStringLiteral("rate=22050"), QStringLiteral("channels=1")}));
    ASSERT_FALSE(removableModule.isEmpty());
    const auto unloadRemovable = [&] {
        if (!removableModule.isEmpty())
            pactl({QStringLiteral("unload-module"), std::exchange(removableModule, {})});
    };
    // Later tests play into the first sink.
    const auto restore = qScopeGuard([&] {
        unloadRemovable();
        pactl({QStringLiteral("set-default-sink"), sink});
    });

    // Recorded throughout, so that the sinks wake for their recorders once and then keep to
    // the recorders' short latency.
    std::map<QString, std::unique_ptr<MonitorRecording>> recordings;
    for (const auto& name : {sink, other, removable})
        recordings[name] = std::make_unique<MonitorRecording>(name);
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(recordings, [](const auto& r) { return !r.second->samples().empty(); });
    })) << "the monitors are not recorded";

    struct Case {
        const char* name;
        QString firstSink; // the default while playback starts
        std::function<void()> change;
    };
    const Case cases[] = {
        {"default changed", sink, [&] { pactl({QStringLiteral("set-default-sink"), other}); }},
        {"default device removed", removable, unloadRemovable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString& first = c.firstSink;
        pactl({QStringLiteral("set-default-sink"), first});
        auto player = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-1k.flac")));
        ASSERT_TRUE(player.has_value());
        (*player)->play();
        ASSERT_TRUE(eventually([&] { return sinksPlayedInto() == QStringList{first} && (*player)->currentTime() > 0.2; }))
            << "not playing into " << first.toStdString();
        const double positionBefore = (*player)->currentTime();

        c.change();
        const QString next = QString::fromUtf8(pactl({QStringLiteral("get-default-sink")}));
        ASSERT_NE(next, first);
        ASSERT_TRUE(recordings.contains(next) && next != removable) << next.toStdString();
        EXPECT_TRUE(eventually([&] { return sinksPlayedInto() == QStringList{next}; }))
            << "the stream did not move to " << next.toStdString();
        // Half a second of tone on the new sink from the move on, unless the file ends first.
        const std::size_t moved = recordings[next]->samples().size();
        const auto heardSinceMoved = [&] {
            auto recorded = recordings[next]->samples();
            recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(std::min(moved, recorded.size())));
            return sounding(recorded, expected - 15);
        };
        eventually([&] { return heardSinceMoved().levels.size() >= 10 || !(*player)->playing(); });
        EXPECT_TRUE((*player)->playing());
        EXPECT_GT((*player)->currentTime(), positionBefore);
        auto heard = heardSinceMoved();
        (*player)->stop();
        ASSERT_GE(heard.levels.size(), 10u) << "the tone was not heard on " << next.toStdString();
        EXPECT_NEAR(heard.medianLevel(), expected, 1.0);
        heard.samples.resize(std::min<std::size_t>(heard.samples.size(), recordRate / 4));
        EXPECT_NEAR(dominantFrequency(heard.samples), 1000, 10);
    }
}

namespace {

// The longest stretch, in samples, between the first and the last sounding window of the
// recording in which no window sounds.
std::size_t longestSilence(const std::vector<float>& recorded, double threshold, std::size_t window = recordRate / 200)
{
    bool any = false;
    std::size_t longest = 0, silentSince = 0;
    for (std::size_t i = 0; i + window <= recorded.size(); i += window) {
        const auto from = recorded.begin() + static_cast<std::ptrdiff_t>(i);
        if (rmsDecibels({from, from + static_cast<std::ptrdiff_t>(window)}) < threshold)
            continue;
        if (any)
            longest = std::max(longest, i - silentSince);
        any = true;
        silentSince = i + window;
    }
    return longest;
}

} // namespace

// Switching the equalizer puts it into the signal path or takes it out as the sound goes
// on: the stream stays (the server's sink input is the same one throughout), and the gap
// in the tone is at most that of rendering afresh what the stream holds, as a band's
// change does, never that of opening a stream or of setting up sound afresh.
TEST_F(PulseAudioPath, SwitchingTheEqualizerWhilePlayingKeepsTheStreamAndLeavesNoAudibleGap)
{
    const double threshold = referenceLevel() - 15;
    constexpr int switches = 10;

    MonitorRecording recording(sink);
    ASSERT_TRUE(eventually([&] { return !recording.samples().empty(); })) << "the monitor is not recorded";
    auto player = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-1k.flac")));
    ASSERT_TRUE(player.has_value());
    (*player)->setLoop(true);
    (*player)->play();
    const auto heardFor = [&](std::size_t windows) {
        return eventually([&] { return sounding(recording.samples(), threshold).levels.size() >= windows; });
    };
    ASSERT_TRUE(heardFor(6)) << "the tone was not heard";
    const auto streams = ownStreams();
    ASSERT_EQ(streams.size(), 1);
    const auto stream = streams.first()[QStringLiteral("index")].toInteger();

    std::vector<std::size_t> marks;
    for (int i = 0; i < switches; ++i) {
        // Away from the loop's return to the start, which is not the switch's doing.
        ASSERT_TRUE(eventually([&] {
            const double t = (*player)->currentTime();
            return t > 0.3 && t < 2.2;
        }));
        const std::size_t before = sounding(recording.samples(), threshold).levels.size();
        marks.push_back(recording.samples().size());
        AudioEqualizer::shared().setActive(i % 2 == 0);
        ASSERT_TRUE(heardFor(before + 6)) << "the tone did not come back after switch " << i;
        EXPECT_TRUE((*player)->playing());
    }
    const auto streamsAfter = ownStreams();
    (*player)->stop();
    const auto recorded = recording.finish();
    ASSERT_EQ(streamsAfter.size(), 1);
    EXPECT_EQ(streamsAfter.first()[QStringLiteral("index")].toInteger(), stream) << "a new stream was opened";

    // Each switch's gap, between it and the next (the recorder lags behind the switch), to
    // the millisecond: a period of the tone.
    std::vector<double> gaps;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::size_t mark = marks[i];
        const std::size_t end = std::min(recorded.size(), i + 1 < marks.size() ? marks[i + 1] : recorded.size());
        if (mark >= end)
            continue;
        gaps.push_back(1000.0 * double(longestSilence({recorded.begin() + static_cast<std::ptrdiff_t>(mark),
                                                       recorded.begin() + static_cast<std::ptrdiff_t>(end)},
                                                      threshold, recordRate / 1000))
                       / recordRate);
    }
    ASSERT_FALSE(gaps.empty());
    std::printf("equalizer switches: gaps");
    for (const double gap : gaps)
        std::printf(" %.0f", gap);
    std::ranges::sort(gaps);
    std::printf(" ms; median %.0f, longest %.0f ms\n", gaps[gaps.size() / 2], gaps.back());
    // None to 35 ms on an idle machine; the bound leaves room for a loaded one and still
    // catches a device that drains or is set up from scratch.
    EXPECT_LT(gaps.back(), 400.0);
}

// While nothing plays, the stream is paused (corked), so the sound server rests; it plays
// again on the next play.
TEST_F(PulseAudioPath, APausedPlayerLeavesTheSoundServerIdle)
{

    auto player = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-1k.flac")));
    ASSERT_TRUE(player.has_value());
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true).isEmpty(); })) << "a stream before the first play";
    (*player)->play();
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true) == QStringList{sink}; })) << "no stream while playing";
    (*player)->pause();
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true).isEmpty(); })) << "a stream while paused";
    // Paused for a while, the stream goes altogether.
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto().isEmpty(); }, 20s)) << "a corked stream left";
    const double position = (*player)->currentTime();
    (*player)->play();
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true) == QStringList{sink} && (*player)->currentTime() > position; }))
        << "no stream after playing again";
    (*player)->stop();
    EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true).isEmpty(); })) << "a stream after the stop";
}

namespace {

// The fixture whose last half second is at 1500 Hz, as the recording heard it: a letter per
// 50 ms, "e" for its ending's pitch, "s" for the rest of it, "-" for silence.
QString endingFixtureHeard(const std::vector<float>& recorded)
{
    QString heard;
    constexpr std::size_t window = recordRate / 20;
    for (std::size_t i = 0; i + window <= recorded.size(); i += window) {
        const std::vector<float> samples(recorded.begin() + std::ptrdiff_t(i), recorded.begin() + std::ptrdiff_t(i + window));
        heard += rmsDecibels(samples) < -40 ? u'-' : dominantFrequency(samples) > 1000 ? u'e' : u's';
    }
    return heard;
}

// The endings heard, each followed by silence or by the track again.
QList<qsizetype> endingsHeard(const QString& heard)
{
    QList<qsizetype> endings;
    static const QRegularExpression ending(QStringLiteral("e+(?=[-s])"));
    for (auto match = ending.globalMatch(heard); match.hasNext();)
        endings << match.next().capturedLength();
    return endings;
}

} // namespace

// A track plays to its end and ends, its last half second heard: once the stream's queue
// runs dry, the sink still plays what it took, up to its whole latency. A recorder asking
// for a long latency leaves the sink's as long as the stream makes it (as with no
// recorder). (Such a sink may lose a new stream's first moments, as it does paplay's.)
TEST_F(PulseAudioPath, ATrackPlaysToItsEndAndEnds)
{
    struct Delegate : QObject, AudioPlayerDelegate {
        int finished = 0;
        void audioPlayerDidFinishPlaying(AudioPlayer*, bool) override { ++finished; }
        void audioPlayerDidChangeVolume(AudioPlayer*, float) override {}
    };
    for (const int recorderLatency : {20, 2000}) {
        SCOPED_TRACE(recorderLatency);
        Delegate delegate;
        MonitorRecording recording(sink, recorderLatency);
        ASSERT_TRUE(eventually([&] { return !recording.samples().empty(); }, 20s)) << "the monitor is not recorded";
        auto player = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-ending.flac")));
        ASSERT_TRUE(player.has_value());
        (*player)->setDelegate(&delegate);
        (*player)->play();
        EXPECT_TRUE(eventually([&] { return delegate.finished > 0; }, 30s))
            << "still playing at " << (*player)->currentTime() << " s of " << (*player)->duration();
        EXPECT_FALSE((*player)->playing());
        EXPECT_EQ((*player)->currentTime(), (*player)->duration());
        EXPECT_TRUE(eventually([&] { return sinksPlayedInto(true).isEmpty(); })) << "a stream after the end";
        // Its ending: ten windows of 50 ms, less one it may share with what comes before or
        // after; the recorder may hand it over up to its latency later.
        EXPECT_TRUE(eventually([&] { return !endingsHeard(endingFixtureHeard(recording.samples())).isEmpty(); }, 20s));
        const QString heard = endingFixtureHeard(recording.finish());
        const auto endings = endingsHeard(heard);
        ASSERT_EQ(endings.size(), 1) << heard.toStdString();
        EXPECT_GE(endings.front(), 9) << heard.toStdString();
        EXPECT_EQ(delegate.finished, 1);
    }
}

// Looping, the track is heard whole each time round: the rewind waits for its last audio
// (its end is told a little early, and a rewind drops what the device holds).
TEST_F(PulseAudioPath, ALoopIsHeardWholeEachTimeRound)
{
    struct Delegate : QObject, AudioPlayerDelegate {
        int finished = 0;
        void audioPlayerDidFinishPlaying(AudioPlayer*, bool) override { ++finished; }
        void audioPlayerDidChangeVolume(AudioPlayer*, float) override {}
    } delegate;
    MonitorRecording recording(sink, 2000);
    ASSERT_TRUE(eventually([&] { return !recording.samples().empty(); }, 20s)) << "the monitor is not recorded";
    auto player = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-ending.flac")));
    ASSERT_TRUE(player.has_value());
    (*player)->setDelegate(&delegate);
    (*player)->setLoop(true);
    (*player)->play();
    ASSERT_TRUE(eventually([&] { return delegate.finished >= 2; }, 30s));
    // Both rounds' endings have reached the recording.
    ASSERT_TRUE(eventually([&] { return endingsHeard(endingFixtureHeard(recording.samples())).size() >= 2; }, 20s));
    (*player)->stop();
    const QString heard = endingFixtureHeard(recording.finish());
    const auto endings = endingsHeard(heard);
    ASSERT_GE(endings.size(), 2) << heard.toStdString();
    for (int round = 0; round < 2; ++round)
        EXPECT_GE(endings[round], 9) << "round " << round << ": " << heard.toStdString();
}

namespace {

// How long, from sample `from` on, the recording stays as it is: silent until a 5 ms window
// sounds, or sounding until it stays below the threshold for 50 ms.
std::size_t lastsFrom(const std::vector<float>& recorded, std::size_t from, double threshold, bool sounding)
{
    constexpr std::size_t window = recordRate / 200;
    const std::size_t needed = sounding ? 10 * window : window;
    std::size_t changed = 0;
    for (std::size_t i = from; i + window <= recorded.size(); i += window) {
        const auto at = recorded.begin() + static_cast<std::ptrdiff_t>(i);
        const bool loud = rmsDecibels({at, at + static_cast<std::ptrdiff_t>(window)}) >= threshold;
        changed = loud != sounding ? changed + window : 0;
        if (changed >= needed)
            return i + window - changed - from;
    }
    return recorded.size() - from;
}

} // namespace

// The stream holds much ahead of the speaker, so that the server rests; a change of volume
// (the server's own) or of the equalizer (what is queued rendered afresh) and a pause (a
// cork) are heard at once, whatever it holds.
TEST_F(PulseAudioPath, VolumeEqualizerPauseAndSeekAreHeardPromptly)
{
    const double expected = referenceLevel();
    AudioEqualizer::shared().setActive(true);
    MonitorRecording recording(sink);
    ASSERT_TRUE(eventually([&] { return !recording.samples().empty(); })) << "the monitor is not recorded";
    auto created = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-1k.flac")));
    ASSERT_TRUE(created.has_value());
    auto player = *created;
    player->setLoop(true);
    std::size_t mark = recording.samples().size();
    player->play();
    ASSERT_TRUE(eventually([&] { return sounding(recording.samples(), expected - 15).levels.size() >= 10; }))
        << "the tone was not heard";
    const double startMs = 1000.0 * double(lastsFrom(recording.samples(), mark, expected - 15, false)) / recordRate;

    const auto comesBack = [&] {
        return eventually([&] {
            const auto recorded = recording.samples();
            return sounding({recorded.end() - std::min<std::ptrdiff_t>(recorded.size(), recordRate / 5), recorded.end()},
                            expected - 3)
                       .levels.size()
                >= 4;
        });
    };
    // The tone's band cut by 20 dB, as a drag of its slider ends; before the file's end,
    // where the loop starts it again.
    mark = recording.samples().size();
    AudioEqualizer::shared().setFrequency6Gain(-20);
    ASSERT_TRUE(eventually([&] { return recording.samples().size() > mark + recordRate / 2; }));
    const double bandMs = 1000.0 * double(lastsFrom(recording.samples(), mark, expected - 10, true)) / recordRate;
    AudioEqualizer::shared().setFrequency6Gain(0);
    ASSERT_TRUE(comesBack()) << "the band did not come back";

    // The server's own account of what it holds, sampled over a second of playing.
    double heldMs = 0;
    QElapsedTimer clock;
    clock.start();
    testing_support::runUntil(
        [&] {
            heldMs = std::max(heldMs, 1000.0 * double(player->engine()->output().latencyFrames()) / recordRate);
            return clock.elapsed() > 1000;
        },
        5s);

    // 20 dB down: the level below the tone's by 10 dB is crossed once the change sounds.
    mark = recording.samples().size();
    player->setVolume(0.1f);
    ASSERT_TRUE(eventually([&] { return recording.samples().size() > mark + recordRate; }));
    const double volumeMs = 1000.0 * double(lastsFrom(recording.samples(), mark, expected - 10, true)) / recordRate;
    player->setVolume(1.0f);
    ASSERT_TRUE(comesBack()) << "the volume did not come back";


    mark = recording.samples().size();
    player->pause();
    ASSERT_TRUE(eventually([&] { return recording.samples().size() > mark + recordRate; }));
    const double pauseMs = 1000.0 * double(lastsFrom(recording.samples(), mark, expected - 15, true)) / recordRate;

    // A seek from the pause plays on from there: heard once its first fill is written.
    mark = recording.samples().size();
    player->seek(1.0);
    ASSERT_TRUE(player->playing());
    ASSERT_TRUE(eventually([&] { return recording.samples().size() > mark + recordRate; }));
    const double seekMs = 1000.0 * double(lastsFrom(recording.samples(), mark, expected - 15, false)) / recordRate;
    player->stop();

    std::printf("stream holds up to %.0f ms; on the monitor: the first play after %.0f ms, a volume change after "
                "%.0f ms, a band's after %.0f ms, a pause after %.0f ms, a seek from the pause after %.0f ms\n",
                heldMs, startMs, volumeMs, bandMs, pauseMs, seekMs);
    // About 450, 20, 20, 10 and 30 ms on an idle machine; the monitor's recorder lags on a
    // loaded one. The bounds still catch a stream that holds little (the server wakes
    // often), one that starts with the silence it was given before the play, and a change
    // or a pause that waits for what is queued to play out.
    EXPECT_GT(heldMs, 300.0);
    EXPECT_LT(startMs, 150.0);
    EXPECT_LT(volumeMs, 250.0);
    EXPECT_LT(bandMs, 250.0);
    EXPECT_LT(pauseMs, 150.0);
    EXPECT_LT(seekMs, 150.0);
}

// A stream paused long enough goes, and what it had not played yet is played by the next
// one: the whole file is heard, none of it twice.
TEST_F(PulseAudioPath, APauseLongEnoughToLetTheStreamGoLosesNothing)
{
    const double threshold = referenceLevel() - 15;
    MonitorRecording recording(sink);
    ASSERT_TRUE(eventually([&] { return !recording.samples().empty(); })) << "the monitor is not recorded";
    auto created = AudioPlayer::create(testing_support::fixture(QStringLiteral("playback-tone-1k.flac")));
    ASSERT_TRUE(created.has_value());
    auto player = *created;
    player->play();
    ASSERT_TRUE(eventually([&] { return sounding(recording.samples(), threshold).levels.size() >= 20; }))
        << "the tone was not heard";
    player->pause();
    ASSERT_TRUE(eventually([&] { return sinksPlayedInto().isEmpty(); }, 20s)) << "the paused stream stayed";
    player->play();
    ASSERT_TRUE(eventually([&] { return !player->playing(); }, 20s)) << "the file did not end";
    // The end is played out before the stream rests.
    ASSERT_TRUE(eventually([&] { return sinksPlayedInto(true).isEmpty(); }));
    const auto recorded = recording.finish();

    constexpr std::size_t window = recordRate / 200;
    std::size_t sounded = 0;
    for (std::size_t i = 0; i + window <= recorded.size(); i += window) {
        const auto at = recorded.begin() + static_cast<std::ptrdiff_t>(i);
        if (rmsDecibels({at, at + static_cast<std::ptrdiff_t>(window)}) >= threshold)
            sounded += window;
    }
    const double heardMs = 1000.0 * double(sounded) / recordRate;
    std::printf("a file of 3000 ms paused until its stream went: %.0f ms heard\n", heardMs);
    EXPECT_NEAR(heardMs, 3000, 60);
}
