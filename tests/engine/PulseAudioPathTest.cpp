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

// The steady middle of the sounding part: a second starting 0.3 s after the sound began.
std::vector<float> steadyPart(const std::vector<float>& recorded)
{
    const auto onset = std::find_if(recorded.begin(), recorded.end(), [](float x) { return std::fabs(x) > 0.01f; });
    const auto from = std::min<std::size_t>(static_cast<std::size_t>(onset - recorded.begin()) + recordRate * 3 / 10, recorded.size());
    const auto to = std::min<std::size_t>(from + recordRate, recorded.size());
    return {recorded.begin() + static_cast<std::ptrdiff_t>(from), recorded.begin() + static_cast<std::ptrdiff_t>(to)};
}

double rmsDecibels(const std::vector<float>& s)
{
    double sum = 0;
    for (float x : s)
        sum += double(x) * x;
    return 10 * std::log10(sum / double(std::max<std::size_t>(s.size(), 1)));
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
        const auto steady = steadyPart(recorded);
        ASSERT_GE(steady.size(), std::size_t(recordRate / 2)) << "the tone was not heard";
        EXPECT_NEAR(dominantFrequency(steady), 1000, 10);
        EXPECT_NEAR(rmsDecibels(steady), expected + c.boost, 1.5);
    }
}
