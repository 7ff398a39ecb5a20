/*
 * Checks how AudioPlayer opens files in the decoding-only setup: which inputs fail and with which
 * recovery text, how listed names resolve, the output format, the decoded samples, tags, titles,
 * duration precision and the descriptive texts. Each test opens a player through the
 * decoding_support helpers. It then either reads the player's properties or runs fill operations
 * on the player's own fill queue until end of file, collecting every output plane. Where console
 * output matters, a LogCapture is created before the player is opened, so lines written while
 * opening are caught.
 */
#include "engine/AudioPlayer.h"

#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "tests/engine/DecodingSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::fixture;

namespace {

using Errors = AudioPlayer::Errors;

// One failing input: a fixture name and the localized recovery text its error must carry.
struct FailureCase {
    const char* file;
    QString text;
};

// Lets gtest name each parameterized case by its file name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.file; }

class OpeningFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpeningFails, WithTheTextOfTheFailedCheck)
{
    // Created before the open call so anything logged while opening, such as tag lines, is
    // captured.
    platform::LogCapture log;
    const auto player = decoding_support::openDecoder(fixture(QString::fromLatin1(GetParam().file)));
    ASSERT_FALSE(player.has_value());
    const platform::Error& error = player.error();
    EXPECT_EQ(error.domain, platform::Error::appDomain);
    // Every failure shares the application domain and code 123 and has exactly one userInfo entry;
    // only the recovery suggestion tells the cases apart.
    EXPECT_EQ(error.code, 123);
    EXPECT_EQ(error.userInfo.size(), 1);
    EXPECT_EQ(error.recoverySuggestion(), GetParam().text);
    // Protected files are refused before their tags are read.
    if (GetParam().text == platform::localized(Errors::protectedContent)) {
        // On failure the captured lines are joined with newlines and printed, so it shows what was
        // logged.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    }
}

// The cases cover the protected-content, open-file, no-audio-track, unsupported-codec, resampler
// and open-codec texts; several distinct inputs map to the same text.
INSTANTIATE_TEST_SUITE_P(
    Files, OpeningFails,
    ::testing::Values(FailureCase{"protected.m4a", platform::localized(Errors::protectedContent)},
                      FailureCase{"protected-drms.m4a", platform::localized(Errors::protectedContent)},
                      FailureCase{"protected.wma", platform::localized(Errors::protectedContent)},
                      FailureCase{"does-not-exist.mp3", platform::localized(Errors::openFile)},
                      FailureCase{"text.mp3", platform::localized(Errors::openFile)},
                      FailureCase{"empty.mp3", platform::localized(Errors::openFile)},
                      FailureCase{"truncated.m4a", platform::localized(Errors::openFile)},
                      FailureCase{"video-only.mp4", platform::localized(Errors::noAudioTrack)},
                      FailureCase{"cover.png", platform::localized(Errors::noAudioTrack)},
                      FailureCase{"unknown-codec.wav", platform::localized(Errors::unsupportedCodec)},
                      FailureCase{"huge-rate.wav", platform::localized(Errors::resampler)},
                      // Fails after the decoder context was made: ASan's leak check guards the release.
                      FailureCase{"bad-decoder.wav", platform::localized(Errors::openCodec)}));

// The prefixed name must be taken literally as a path. No such file exists, so opening must fail
// with the open-file text and not decode the copy.
TEST(AudioPlayerOpening, NamesOfOtherProtocolsAreOpenedAsFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(fixture("tone.flac"), dir.filePath("tone.flac")));
    // As a file name this does not exist; as a protocol it would name the copy.
    const QString name = QStringLiteral("concat:") + dir.filePath("tone.flac");
    const auto player = decoding_support::openDecoder(name);
    ASSERT_FALSE(player.has_value());
    EXPECT_EQ(player.error().recoverySuggestion(), platform::localized(Errors::openFile));
}

// As a playlist from another system lists it: the player opens the file its probe finds.
TEST(AudioPlayerOpening, AListedNameSpeltAsOnAnotherSystemOpensTheFileThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("My Album"));
    ASSERT_TRUE(QFile::copy(fixture("tone.flac"), dir.filePath("My Album/01 tone.flac")));
    // Two spellings, backslash separators and percent-encoded spaces, must both resolve to the one
    // real file, and url() must report its actual path.
    for (const char* listed : {"My Album\\01 tone.flac", "My%20Album/01%20tone.flac"}) {
        const auto player = AudioPlayer::create(dir.filePath(QString::fromUtf8(listed)), AudioPlayer::Setup::DecodingOnly);
        ASSERT_TRUE(player.has_value()) << listed;
        EXPECT_EQ((*player)->url(), dir.filePath("My Album/01 tone.flac")) << listed;
    }
    // A listed name whose file is absent still fails; the expected result converts to false when
    // it holds an error.
    EXPECT_FALSE(AudioPlayer::create(dir.filePath("My Album\\02 missing.flac"), AudioPlayer::Setup::DecodingOnly));
}

// One decodable fixture and what its decoded output must show.
struct OpenCase {
    const char* file;
    std::uint32_t channels;
    double sampleRate;
    double seconds;    // decoded length
    bool audible;      // some output channel carries sound
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.file; }

class OpensAndDecodes : public ::testing::TestWithParam<OpenCase> {};

// Decodes the whole file in default fills of half a second, which is 22050 frames at 44100 Hz.
TEST_P(OpensAndDecodes, IntoHalfSecondFloatPlanarBuffers)
{
    const OpenCase& c = GetParam();
    const auto player = decoding_support::openDecoder(fixture(QString::fromLatin1(c.file)));
    ASSERT_TRUE(player.has_value()) << player.error().recoverySuggestion().toStdString();
    const auto& p = *player;
    EXPECT_EQ(p->outputChannelCount(), c.channels);
    // Exact comparison is sound because every expected rate is a whole number held exactly in a
    // double.
    EXPECT_EQ(p->outputSampleRate(), c.sampleRate);
    EXPECT_EQ(p->audioOutputFormat(), (platform::AudioFormat{c.sampleRate, int(c.channels)}));
    ASSERT_TRUE(p->audioStreamTimebase().has_value());
    EXPECT_GT(*p->audioStreamTimebase(), 0.0);
    // The reported duration gets 0.2 s of slack; the length counted from decoded frames gets only
    // 0.1 s.
    EXPECT_NEAR(p->duration(), c.seconds, 0.2);

    const auto decoded = decoding_support::decodeAll(p);
    ASSERT_FALSE(decoded.fills.empty());
    EXPECT_TRUE(decoded.fills.back().reachedEndOfFile);
    // Only the fills before the last must be non-empty and must not claim end of file. The last
    // fill is checked only for its end flag, so it may be short or empty.
    for (std::size_t i = 0; i + 1 < decoded.fills.size(); ++i) {
        const auto& buffer = *decoded.fills[i].buffer;
        EXPECT_FALSE(decoded.fills[i].reachedEndOfFile) << "fill " << i;
        EXPECT_LE(buffer.frameLength(), buffer.frameCapacity());
        EXPECT_GT(buffer.frameLength(), 0u) << "fill " << i;
    }
    // For example, 3 s at 44100 Hz is 132300 frames; 0.1 s allows 4410 frames either way.
    EXPECT_NEAR(double(decoded.frames()) / c.sampleRate, c.seconds, 0.1);
    // The loudest plane's RMS decides audibility: above 0.03 counts as sound and below 0.001 as
    // silence. The "silent" case passes only if every plane is quiet.
    double loudest = 0;
    for (const auto& plane : decoded.planes)
        loudest = std::max(loudest, decoding_support::rms(plane));
    if (c.audible)
        EXPECT_GT(loudest, 0.03);
    else
        EXPECT_LT(loudest, 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpensAndDecodes,
    ::testing::Values(OpenCase{"tone-440-stereo.mp3", 2, 44100, 3, true},
                      OpenCase{"tone-440-mono.mp3", 1, 44100, 3, true},
                      OpenCase{"tone.m4a", 2, 44100, 3, true},
                      OpenCase{"tone-alac.m4a", 2, 44100, 3, true},
                      OpenCase{"tone.flac", 2, 44100, 3, true},
                      OpenCase{"tone.ogg", 2, 44100, 3, true},
                      OpenCase{"tone.opus", 2, 48000, 3, true},
                      OpenCase{"tone-s16.wav", 2, 44100, 3, true},
                      OpenCase{"tone-s24.wav", 2, 44100, 3, true},
                      OpenCase{"tone-f32.wav", 2, 44100, 3, true},
                      OpenCase{"tone-11025.wav", 1, 11025, 3, true},
                      OpenCase{"tone.wma", 2, 44100, 3, true},
                      // Float planar from the decoder: the front planes are copied, silent.
                      OpenCase{"tone-5.1-centre.m4a", 2, 44100, 3, false},
                      // Integer samples: the resampler mixes the centre into both outputs.
                      OpenCase{"tone-5.1-centre.flac", 2, 44100, 3, true},
                      // No layout: read as if stereo, whatever the real channel count.
                      OpenCase{"no-layout-6ch.wav", 2, 44100, 3, true},
                      OpenCase{"video-with-audio.mp4", 2, 44100, 3, true},
                      OpenCase{"cover-art.mp3", 2, 44100, 3, true},
                      OpenCase{"cover-art.m4a", 2, 44100, 3, true},
                      OpenCase{"cover-art.flac", 2, 44100, 3, true},
                      OpenCase{"varying-frames.ogg", 2, 44100, 3, true}));

// A cut-off file still ends with the end-of-file flag after yielding about 1.5 s, which is 66150
// frames at 44100 Hz, within 0.15 s.
TEST(AudioPlayerOpening, TruncatedFileDecodesWhatItHolds)
{
    const auto player = decoding_support::openDecoder(fixture("truncated.mp3"));
    ASSERT_TRUE(player.has_value());
    const auto decoded = decoding_support::decodeAll(*player);
    EXPECT_TRUE(decoded.fills.back().reachedEndOfFile);
    EXPECT_NEAR(double(decoded.frames()) / 44100, 1.5, 0.15);
}

// Each tag is logged as "key, value". The log line count must equal the metadata entry count, so a
// successful open logs nothing else.
TEST(AudioPlayerOpening, ContainerTagsBecomeMetadataAndConsoleLines)
{
    platform::LogCapture log;
    const auto player = decoding_support::openDecoder(fixture("tone-440-stereo.mp3"));
    ASSERT_TRUE(player.has_value());
    const auto& metadata = (*player)->metadata();
    EXPECT_EQ(metadata.value("title"), "Tone 440");
    EXPECT_EQ(metadata.value("artist"), "Wendle Tester");
    EXPECT_EQ(metadata.value("album"), "Fixtures");
    EXPECT_EQ((*player)->title(), "Tone 440");
    EXPECT_TRUE(log.contains("title, Tone 440"));
    EXPECT_TRUE(log.contains("artist, Wendle Tester"));
    EXPECT_EQ(log.lines().size(), metadata.size());
}

// When one key appears twice, the later value must win both in the metadata and in the logged
// line.
TEST(AudioPlayerOpening, LaterOfTwoTagsWithOneKeyWins)
{
    platform::LogCapture log;
    const auto player = decoding_support::openDecoder(fixture("duplicate-tag.m4a"));
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ((*player)->metadata().value("title"), "Second");
    EXPECT_TRUE(log.contains("title, Second"));
}

// Only the last extension is dropped: "live.at.the.hall.wav" gives "live.at.the.hall". url()
// returns the path exactly as passed.
TEST(AudioPlayerOpening, TitleFallsBackToTheFileNameWithoutItsLastExtension)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("live.at.the.hall.wav");
    ASSERT_TRUE(QFile::copy(fixture("tone-s16.wav"), path));
    const auto player = decoding_support::openDecoder(path);
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ((*player)->title(), "live.at.the.hall");
    EXPECT_EQ((*player)->url(), path);
}

// The sparse WAV is 8-bit mono at 1000 Hz, so its data byte count equals its length in
// milliseconds. The expected duration converts microseconds to float and divides in float.
TEST(AudioPlayerOpening, DurationIsComputedInSinglePrecision)
{
    QTemporaryDir dir;
    struct Case {
        std::uint32_t milliseconds;
    };
    // The second case is 10800123000 µs, between 2^33 and 2^34, where floats are spaced 1024
    // apart, so the 123 ms cannot survive exactly.
    for (const Case c : {Case{100000}, Case{10800123}}) { // 100 s; three hours and 123 ms
        const QString path = dir.filePath(QString::number(c.milliseconds) + ".wav");
        decoding_support::writeSparseWav(path, c.milliseconds);
        const auto player = decoding_support::openDecoder(path);
        ASSERT_TRUE(player.has_value());
        const std::int64_t microseconds = std::int64_t(c.milliseconds) * 1000;
        EXPECT_EQ((*player)->duration(), double(float(microseconds) / 1000000.0f)) << c.milliseconds;
    }
    // The rounding shows at several hours, not at 100 s.
    EXPECT_EQ(double(float(std::int64_t(100000000)) / 1000000.0f), 100.0);
    // 100000000 µs lies between 2^26 and 2^27, where floats are spaced 8 apart. It is a multiple
    // of 8, so it stays exact and yields 100.0.
    EXPECT_NE(double(float(std::int64_t(10800123000)) / 1000000.0f), 10800.123);
}

TEST(AudioPlayerOpening, DescriptiveTexts)
{
    const auto player = decoding_support::openDecoder(fixture("tone-440-stereo.mp3"));
    ASSERT_TRUE(player.has_value());
    const auto& p = *player;
    // The description must start with the codec name and include the sample rate.
    EXPECT_TRUE(p->description().startsWith("mp3")) << p->description().toStdString();
    EXPECT_TRUE(p->description().contains("44100 Hz")) << p->description().toStdString();
    // The bit rate is formatted as if it were a byte count.
    EXPECT_EQ(p->dataRate(), platform::ByteCountFormatter::string(128000, platform::ByteCountFormatter::Style::Decimal));
    EXPECT_EQ(p->dataSize(), platform::ByteCountFormatter::string(QFileInfo(fixture("tone-440-stereo.mp3")).size()));

    // A FLAC decoder states no rate; the file's own (its size over its length) is shown.
    const auto flac = decoding_support::openDecoder(fixture("playlist-a.flac"));
    ASSERT_TRUE(flac.has_value());
    // Bits per second is the file size in bytes times 8 over the decoded duration. For example,
    // 300000 bytes over 3 s gives 800000, which should show near "800 KB".
    const double bitsPerSecond = QFileInfo(fixture("playlist-a.flac")).size() * 8 / (*flac)->duration();
    const QStringList shown = (*flac)->dataRate().split(u' ');
    ASSERT_EQ(shown.size(), 2) << (*flac)->dataRate().toStdString();
    EXPECT_EQ(shown[1], QStringLiteral("KB"));
    // The number is parsed in the current locale and scaled by 1000 to undo "KB", then compared
    // within 10%.
    EXPECT_NEAR(QLocale().toDouble(shown[0]) * 1000, bitsPerSecond, bitsPerSecond * 0.1);
}

TEST(AudioPlayerOpening, StreamIndexAndTimeBase)
{
    const auto video = decoding_support::openDecoder(fixture("video-with-audio.mp4"));
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ((*video)->audioStreamIndex(), 1); // the video stream comes first
    const auto wav = decoding_support::openDecoder(fixture("tone-s16.wav"));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ((*wav)->audioStreamIndex(), 0);
    // For this WAV the stream time base is one sample period, 1/44100 s.
    EXPECT_EQ((*wav)->audioStreamTimebase(), 1.0 / 44100);
}

// The size is read with the file's opening, off the interface thread: the inspector asks
// the file system nothing (a stuck mount would hang it), also once the file has gone.
TEST(AudioPlayerOpening, DataSizeIsReadWhileOpening)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.flac");
    ASSERT_TRUE(QFile::copy(fixture("tone.flac"), path));
    const auto player = decoding_support::openDecoder(path);
    ASSERT_TRUE(player.has_value());
    // The expected text is built with the File style while the file still exists. The file is then
    // removed, so a matching dataSize can only come from a value stored at opening.
    const QString size = platform::ByteCountFormatter::string(QFileInfo(path).size(),
                                                              platform::ByteCountFormatter::Style::File);
    QFile::remove(path);
    EXPECT_EQ((*player)->dataSize(), size);
}

} // namespace
