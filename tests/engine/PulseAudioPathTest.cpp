// The real device path: a tone through the SDL output into a PulseAudio null sink, recorded
// from the sink's monitor. Runs only where scripts/test.d/pulseaudio.sh started the server.
#include "engine/AudioEqualizer.h"
#include "engine/AudioPlayer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr int recordRate = 44100;

// The mono mix of what the sink's monitor heard while the tone played.
std::vector<float> recordWhilePlaying(const QString& sink, const QString& file)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recorded.raw"));
    QProcess parec;
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                                           QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(recordRate),
                                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"), path});
    EXPECT_TRUE(parec.waitForStarted(10000));
    testing_support::runFor(500ms);

    auto player = AudioPlayer::create(testing_support::fixture(file));
    EXPECT_TRUE(player.has_value());
    if (player) {
        EXPECT_TRUE((*player)->engine()->isRunning());
        (*player)->play();
        testing_support::runFor(2000ms);
        (*player)->stop();
    }
    testing_support::runFor(300ms);
    parec.terminate();
    parec.waitForFinished(10000);

    QFile recorded(path);
    EXPECT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray bytes = recorded.readAll();
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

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

// The level of each 50 ms window of the recording.
std::vector<double> windowLevels(const std::vector<float>& recorded)
{
    constexpr std::size_t window = recordRate / 20;
    std::vector<double> levels;
    for (std::size_t i = 0; i + window <= recorded.size(); i += window)
        levels.push_back(rmsDecibels({recorded.begin() + static_cast<std::ptrdiff_t>(i),
                                      recorded.begin() + static_cast<std::ptrdiff_t>(i + window)}));
    return levels;
}

} // namespace

TEST(PulseAudioPath, ToneIsHeardAtItsPitchAndLevelWithAndWithoutTheEqualizer)
{
    const QString sink = qEnvironmentVariable("WENDLE_PULSE_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the PulseAudio null sink of scripts/test.d/pulseaudio.sh";
    platform::UserDefaults::standard().resetForTesting();
    AudioEqualizer::shared().resetForTesting();
    platform::AudioEngine::setDefaultOutputFactory({});

    // The level the file holds, from its decoded reference (its two channels are equal).
    QFile referenceFile(testing_support::fixture(QStringLiteral("playback-tone-1k.f32")));
    ASSERT_TRUE(referenceFile.open(QIODevice::ReadOnly));
    const QByteArray referenceBytes = referenceFile.readAll();
    std::vector<float> left(static_cast<std::size_t>(referenceBytes.size()) / sizeof(float) / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], referenceBytes.constData() + 2 * i * sizeof(float), sizeof(float));
    const double expected = rmsDecibels(left);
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
        const auto recorded = recordWhilePlaying(sink, QStringLiteral("playback-tone-1k.flac"));
        ASSERT_GT(recorded.size(), std::size_t(recordRate)) << "nothing recorded";
        // The windows in which the tone sounds; their median is immune to a dropout that a
        // loaded machine may cause.
        std::vector<double> sounding;
        std::vector<float> heard;
        const auto levels = windowLevels(recorded);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] < expected + c.boost - 15)
                continue;
            sounding.push_back(levels[i]);
            const auto from = recorded.begin() + static_cast<std::ptrdiff_t>(i * recordRate / 20);
            heard.insert(heard.end(), from, from + recordRate / 20);
        }
        ASSERT_GE(sounding.size(), 20u) << "the tone was not heard";
        std::nth_element(sounding.begin(), sounding.begin() + static_cast<std::ptrdiff_t>(sounding.size() / 2), sounding.end());
        EXPECT_NEAR(sounding[sounding.size() / 2], expected + c.boost, 1.0);
        heard.resize(std::min<std::size_t>(heard.size(), recordRate));
        EXPECT_NEAR(dominantFrequency(heard), 1000, 10);
    }
}
