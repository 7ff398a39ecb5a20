// Unusual and hostile media through the whole engine: opening, the fills, the export and the
// seeks. Each file plays and exports whole or fails with its documented text.
#include "engine/AudioEqualizer.h"
#include "engine/AudioExporter.h"
#include "engine/AudioPlayer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/engine/DecodingSupport.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using testing_support::fixture;
using testing_support::runUntil;

namespace {

struct MediaCase {
    const char* file;         // under the fixtures folder
    const char* openError;    // the player's text, or none when it plays
    const QString* exportError; // the exporter's text, or none when it exports
    int channels = 0;         // what plays and what is written
    int rate = 0;
    double seconds = 0;       // the whole file
    double endFrequency = 0;  // the pitch of its last second, when a tone
    bool bitExact = false;    // 16-bit PCM: Apple Lossless gives back the very samples
};

const MediaCase mediaCases[] = {
    // Format, channel count and rate changing part-way, both ways: the second part keeps
    // its length and its pitch.
    {"hostile/stereo-then-mono.mp3", nullptr, nullptr, 2, 44100, 6.0, 660},
    {"hostile/mono-then-stereo.mp3", nullptr, nullptr, 1, 44100, 6.0, 660},
    {"hostile/stereo-then-mono.aac", nullptr, nullptr, 2, 44100, 6.0, 660},
    {"hostile/mono-then-stereo.aac", nullptr, nullptr, 1, 44100, 6.0, 660},
    {"hostile/44100-then-22050.mp3", nullptr, nullptr, 2, 44100, 6.0, 660},
    {"hostile/22050-then-44100.mp3", nullptr, nullptr, 2, 22050, 6.0, 660},
    // Plain PCM, whose decoders state no channel order.
    {"tone-s16.wav", nullptr, nullptr, 2, 44100, 3.0, 440, true},
    {"hostile/tone.aiff", nullptr, nullptr, 2, 44100, 3.0, 440, true},
    {"hostile/noise-s16.wav", nullptr, nullptr, 2, 44100, 2.0, 0, true},
    // Eight channels are mixed down to two.
    {"hostile/eight-channels.flac", nullptr, nullptr, 2, 44100, 2.0, 440},
    // What a cut file still holds.
    {"truncated.mp3", nullptr, nullptr, 2, 44100, 1.5, 440},
    // A container that states no length.
    {"playback-unsized.flac", nullptr, nullptr, 2, 44100, 1.3},
    {"empty.mp3", AudioPlayer::Errors::openFile, &AudioExporter::couldntOpenFileText},
    {"truncated.m4a", AudioPlayer::Errors::openFile, &AudioExporter::couldntOpenFileText},
    // The exporter is given the first stream, a video stream: it has no rate to convert at.
    {"video-only.mp4", AudioPlayer::Errors::noAudioTrack, &AudioExporter::resamplerFailedText},
};

// Positive-going zero crossings per second of a plane over one second that ends a quarter
// of a second before its end (clear of a codec's last frame).
double endFrequency(const std::vector<float>& plane, int rate)
{
    const auto end = plane.size() - std::min(plane.size(), static_cast<std::size_t>(rate / 4));
    const auto begin = end - std::min(end, static_cast<std::size_t>(rate));
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i)
        crossings += plane[i - 1] < 0 && plane[i] >= 0;
    return double(crossings) * rate / double(std::max<std::size_t>(end - begin, 1));
}

std::vector<float> channel(const std::vector<float>& interleaved, int channels, int c)
{
    std::vector<float> plane;
    for (std::size_t i = static_cast<std::size_t>(c); i < interleaved.size(); i += static_cast<std::size_t>(channels))
        plane.push_back(interleaved[i]);
    return plane;
}

class ExportRecorder : public QObject, public AudioExporterDelegate {
public:
    void exportProgress(float) override {}
    void exportFinished(AudioExporter*, std::optional<ExportError> e) override
    {
        finished = true;
        error = e;
    }
    bool finished = false;
    std::optional<ExportError> error;
};

class HostileMedia : public ::testing::TestWithParam<MediaCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        AudioExporter::setHomeDirectoryForTesting(home.path());
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
        platform::AudioEngine::setDefaultOutputFactory([] { return std::make_unique<platform::ManualRenderingOutput>(); });
    }
    void TearDown() override
    {
        AudioExporter::setHomeDirectoryForTesting({});
        platform::AudioEngine::setDefaultOutputFactory({});
    }

    QString path() const { return fixture(QString::fromLatin1(GetParam().file)); }

    QTemporaryDir home;
};

TEST_P(HostileMedia, OpensFillsExportsAndSeeksOrFailsWithItsText)
{
    const MediaCase& c = GetParam();
    int streamIndex = 0;

    {
        SCOPED_TRACE("open and fill");
        auto player = decoding_support::openDecoder(path());
        if (c.openError) {
            ASSERT_FALSE(player);
            EXPECT_EQ(player.error(), platform::Error::app(platform::localized(c.openError)));
        } else {
            ASSERT_TRUE(player) << player.error().recoverySuggestion().toStdString();
            EXPECT_EQ((*player)->outputChannelCount(), std::optional<std::uint32_t>(c.channels));
            EXPECT_EQ((*player)->outputSampleRate(), std::optional<double>(c.rate));
            streamIndex = *(*player)->audioStreamIndex();
            const auto decoded = decoding_support::decodeAll(*player);
            ASSERT_FALSE(decoded.fills.empty());
            EXPECT_TRUE(decoded.fills.back().reachedEndOfFile);
            EXPECT_NEAR(double(decoded.frames()) / c.rate, c.seconds, 0.1);
            if (c.endFrequency > 0) {
                EXPECT_NEAR(endFrequency(decoded.planes[0], c.rate), c.endFrequency, c.endFrequency * 0.02);
            }
        }
    }

    {
        SCOPED_TRACE("export");
        auto exporter = AudioExporter::create(path(), streamIndex, AudioExporter::appleLosslessFormat);
        if (c.exportError) {
            ASSERT_FALSE(exporter);
            EXPECT_EQ(exporter.error(), platform::Error::app(*c.exportError));
        } else {
            ASSERT_TRUE(exporter) << exporter.error().localizedDescription().toStdString();
            ExportRecorder recorder;
            (*exporter)->setDelegate(&recorder);
            (*exporter)->exportAudio();
            ASSERT_TRUE(runUntil([&] { return recorder.finished; }, 240s));
            EXPECT_EQ(recorder.error, std::nullopt);
            const QString written = *(*exporter)->outputPath();
            const auto probed = testing_support::probeAudio(written);
            ASSERT_TRUE(probed);
            EXPECT_EQ(probed->channels, c.channels);
            EXPECT_EQ(probed->sampleRate, c.rate);
            EXPECT_NEAR(probed->duration, c.seconds, 0.1);
            const auto samples = testing_support::decodeSamples(written);
            if (c.endFrequency > 0) {
                EXPECT_NEAR(endFrequency(channel(samples, c.channels, 0), c.rate), c.endFrequency, c.endFrequency * 0.02);
            }
            if (c.bitExact) {
                EXPECT_EQ(samples, testing_support::decodeSamples(path()));
            }
        }
    }

    if (c.openError)
        return;
    SCOPED_TRACE("seeks past the end");
    for (const double target : {std::numeric_limits<double>::infinity(), 1e300, 5.0}) {
        SCOPED_TRACE(target);
        std::weak_ptr<AudioPlayer> gone;
        {
            auto opened = AudioPlayer::create(path());
            ASSERT_TRUE(opened);
            AudioPlayer& player = **opened;
            gone = *opened;
            const double duration = player.duration();
            if (duration <= 0 && target == 5.0)
                continue; // an ordinary target in a file of unknown length
            player.seek(std::isfinite(target) ? duration + target : target);
            // Clamped to the end where the file states one; otherwise refused, and the
            // player stays where it was.
            EXPECT_EQ(player.currentTime(), duration > 0 ? duration : 0.0);
            // Something is queued, and the next play sounds (from the start, after the end).
            player.play();
            EXPECT_TRUE(player.playing());
            ASSERT_TRUE(runUntil([&] { return player.playerNode()->queuedFrameCount() >= 4410; }, 30s));
            platform::PCMBuffer chunk(player.engine()->outputFormat(), 4410);
            ASSERT_EQ(player.engine()->manualRenderingOutput()->render(chunk, 4410), 4410u);
            EXPECT_GT(decoding_support::rms(std::vector<float>(chunk.channel(0), chunk.channel(0) + 4410)), 0.01);
            player.stop();
        }
        EXPECT_TRUE(runUntil([&] { return gone.expired(); }, 30s));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileMedia, ::testing::ValuesIn(mediaCases),
                         [](const auto& info) { return testing_support::caseName(info.param.file); });

} // namespace
