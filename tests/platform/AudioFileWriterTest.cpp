/*
 * Checks that AudioFileWriter turns float PCM buffers into m4a files that outside tools read back
 * correctly. Cases cover each accepted codec, rate and channel count, every float-to-16-bit
 * rounding edge, a file with no audio, refused settings, existing paths and failed writes. Each
 * test opens a writer through openForWriting and feeds it PCMBuffers through writeFromBuffer. It
 * then closes the writer, directly or through its destructor, before probeAudio, decodeSamples or
 * ffprobe inspect the file. The output is judged only by what those tools report, never by the
 * writer's own state, except framesWritten and isClosed.
 */
#include "platform/audio/AudioFileWriter.h"
#include "platform/foundation/PosixError.h"
#include "tests/support/MediaTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using testing_support::decodeSamples;
using testing_support::probeAudio;

namespace {

// Two tones, a different one per channel, at exactly representable 16-bit steps.
PCMBuffer toneBuffer(AudioFormat format, std::uint32_t frames, std::int64_t start)
{
    // Fills frames samples per channel. Each channel is a sine of 440·(c+1) Hz at half scale,
    // timed from the absolute frame start, so consecutive buffers join with no jump in phase.
    PCMBuffer buffer(format, frames);
    for (int c = 0; c < format.channelCount; ++c) {
        const double frequency = 440.0 * (c + 1);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double t = double(start + i) / format.sampleRate;
            // Rounding to a whole count of 1/32768 steps makes every sample an exact 16-bit value,
            // so a lossless round trip must return it bit for bit. The half-scale peak becomes
            // 16384/32768.
            buffer.channel(c)[i] = float(std::lround(0.5 * std::sin(2 * M_PI * frequency * t) * 32768.0) / 32768.0);
        }
    }
    // Marks all allocated frames as holding samples.
    buffer.setFrameLength(frames);
    return buffer;
}

// One row of the parameterised test. name becomes the instance suffix, format is passed to
// openForWriting, and codec is the name probeAudio must report for the file.
struct WriterCase {
    const char* name;
    std::uint32_t format;
    const char* codec;
    double sampleRate;
    int channels;
};

class AudioFileWriterFormats : public ::testing::TestWithParam<WriterCase> {};

// Odd buffer sizes, an empty one among them, must come out whole in the file.
TEST_P(AudioFileWriterFormats, WritesAPlayableFileOfEveryFrame)
{
    const WriterCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.m4a"));
    // The last setting must be true; RefusesBadSettingsAndCreatesNothing shows false is refused.
    auto writer = AudioFileWriter::openForWriting(path, {c.format, c.sampleRate, c.channels, true});
    ASSERT_TRUE(writer) << writer.error().localizedDescription().toStdString();
    // Right after opening, the path has no bytes yet.
    EXPECT_EQ(QFileInfo(path).size(), 0);

    const AudioFormat format{c.sampleRate, c.channels};
    std::vector<float> expected;
    std::int64_t position = 0;
    // Uneven sizes, including an empty buffer, totalling 1000+0+7+30000+4096+3333 = 38436 frames.
    for (std::uint32_t frames : {1000u, 0u, 7u, 30000u, 4096u, 3333u}) {
        const PCMBuffer buffer = toneBuffer(format, frames, position);
        // Expected samples are interleaved frame by frame, channel 0 first, the order
        // decodeSamples returns them in.
        for (std::uint32_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                expected.push_back(buffer.channel(ch)[i]);
        // position carries the absolute frame count forward, so the next buffer's tone continues
        // in phase.
        position += frames;
        ASSERT_TRUE((*writer)->writeFromBuffer(buffer));
    }
    // The empty buffer adds nothing: 38436 frames in total.
    EXPECT_EQ((*writer)->framesWritten(), position);
    ASSERT_TRUE((*writer)->close());

    const auto probed = probeAudio(path);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codec, QString::fromLatin1(c.codec));
    EXPECT_EQ(probed->sampleRate, int(c.sampleRate));
    EXPECT_EQ(probed->channels, c.channels);
    // 0.03 s of tolerance, e.g. around 38436/44100 ≈ 0.872 s for aacStereo, allows for encoder
    // padding.
    EXPECT_NEAR(probed->duration, double(position) / c.sampleRate, 0.03);

    const std::vector<float> decoded = decodeSamples(path);
    // The lossless codec must give back every interleaved sample exactly. AAC is only checked for
    // a length within 2048 frames' worth of samples and a signal-to-error ratio above 20 dB.
    if (c.format == audioFormatAppleLossless) {
        EXPECT_EQ(decoded, expected);
    } else {
        EXPECT_NEAR(double(decoded.size()), double(expected.size()), 2048.0 * c.channels);
        EXPECT_GT(testing_support::signalToErrorDb(expected, decoded), 20.0);
    }
}

// Both codecs in mono and stereo at rates from 22050 to 48000 Hz. The lambda names each instance
// after its case, e.g. …/aacStereo.
INSTANTIATE_TEST_SUITE_P(Formats, AudioFileWriterFormats,
                         ::testing::Values(WriterCase{"aacStereo", audioFormatMPEG4AAC, "aac", 44100, 2},
                                           WriterCase{"aacMono", audioFormatMPEG4AAC, "aac", 48000, 1},
                                           WriterCase{"alacStereo", audioFormatAppleLossless, "alac", 48000, 2},
                                           WriterCase{"alacMono", audioFormatAppleLossless, "alac", 22050, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every edge of the float to 16-bit step, at every place in a run of samples, so that each
// value goes through all the ways a run is converted (several at once and one by one).
TEST(AudioFileWriter, AppleLosslessRoundsEverySampleTheSameWay)
{
    // An input float and the 16-bit value it must be stored as.
    struct Step {
        float in;
        std::int16_t out;
    };
    // One 16-bit step expressed as a float.
    const float lsb = 1.0f / 32768.0f;
    // The rules pinned here: NaN and both zeros give 0, and infinities and values beyond ±1 clamp
    // to 32767 or -32768. Half a step rounds away from zero (0.5 → 1, 1.5 → 2, -1.5 → -2),
    // quarters round to the nearest step, and 32766.5 steps rounds up to 32767.
    const std::vector<Step> steps{
        {0.0f, 0},           {-0.0f, 0},           {std::nanf(""), 0},       {INFINITY, 32767},
        {-INFINITY, -32768}, {1.0f, 32767},        {-1.0f, -32768},          {2.0f, 32767},
        {-2.0f, -32768},     {0.5f * lsb, 1},      {-0.5f * lsb, -1},        {1.5f * lsb, 2},
        {-1.5f * lsb, -2},   {0.25f * lsb, 0},     {-0.25f * lsb, 0},        {0.75f * lsb, 1},
        {-0.75f * lsb, -1},  {32766.5f * lsb, 32767}, {-32767.5f * lsb, -32768}, {1e-30f, 0},
        {0.5f, 16384},
    };
    // 21 cases, so 21 buffers of 21 frames each.
    const auto count = static_cast<std::uint32_t>(steps.size());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("steps.m4a"));
    auto writer = AudioFileWriter::openForWriting(path, {audioFormatAppleLossless, 44100, 2, true});
    ASSERT_TRUE(writer);
    std::vector<float> expected;
    // Each buffer rotates the cases by shift. Every case therefore sits at every index 0..20 once,
    // in the left channel in forward order and in the right channel in reverse (shift 0, i 0 takes
    // step 20).
    for (std::uint32_t shift = 0; shift < count; ++shift) {
        PCMBuffer buffer({44100, 2}, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const Step& left = steps[(i + shift) % count];
            const Step& right = steps[count - 1 - (i + shift) % count];
            buffer.channel(0)[i] = left.in;
            buffer.channel(1)[i] = right.in;
            // The decoder returns each stored 16-bit value divided by 32768, so that is the
            // expected float, left then right.
            expected.push_back(float(left.out) / 32768.0f);
            expected.push_back(float(right.out) / 32768.0f);
        }
        buffer.setFrameLength(count);
        ASSERT_TRUE((*writer)->writeFromBuffer(buffer));
    }
    ASSERT_TRUE((*writer)->close());
    EXPECT_EQ(decodeSamples(path), expected);
}

// The writer goes out of scope without a write or an explicit close.
TEST(AudioFileWriter, ClosedWithoutAudioIsAValidContainer)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.m4a"));
    {
        auto writer = AudioFileWriter::openForWriting(path, {audioFormatAppleLossless, 44100, 2, true});
        ASSERT_TRUE(writer);
    } // closed by its destructor
    bool readable = false;
    // runTool sets readable from ffprobe's run over the file with only errors shown.
    testing_support::runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), path}, &readable);
    EXPECT_TRUE(readable);
}

TEST(AudioFileWriter, RefusesBadSettingsAndCreatesNothing)
{
    QTemporaryDir dir;
    struct Case {
        QString file;
        AudioFileSettings settings;
    };
    // Each case breaks one rule: a .wav name, a format outside the two accepted, zero channels,
    // zero rate, the false flag and an unsupported AAC rate. Distinct names keep a file left by
    // one case from masking another.
    const std::vector<Case> cases{
        {QStringLiteral("a.wav"), {audioFormatMPEG4AAC, 44100, 2, true}},
        {QStringLiteral("b.m4a"), {0x6D703320 /* 'mp3 ' */, 44100, 2, true}},
        {QStringLiteral("c.m4a"), {audioFormatMPEG4AAC, 44100, 0, true}},
        {QStringLiteral("d.m4a"), {audioFormatAppleLossless, 0, 2, true}},
        {QStringLiteral("e.m4a"), {audioFormatAppleLossless, 44100, 2, false}},
        {QStringLiteral("f.m4a"), {audioFormatMPEG4AAC, 12345, 2, true}}, // no AAC rate
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.file);
        auto writer = AudioFileWriter::openForWriting(path, c.settings);
        EXPECT_FALSE(writer) << c.file.toStdString();
        // error() is only read on a refusal, where the result holds one.
        if (!writer) {
            EXPECT_FALSE(writer.error().localizedDescription().isEmpty());
        }
        // Refusal must come before anything is created at the path.
        EXPECT_FALSE(QFileInfo::exists(path)) << c.file.toStdString();
    }
}

TEST(AudioFileWriter, NeverReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken.m4a"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    // An existing path must be refused with POSIX EEXIST rather than truncated, and its 'keep me'
    // bytes must stay as they were.
    auto writer = AudioFileWriter::openForWriting(path, {audioFormatMPEG4AAC, 44100, 2, true});
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().domain, PosixError::domain);
    EXPECT_EQ(writer.error().code, EEXIST);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));

    auto missingFolder =
        AudioFileWriter::openForWriting(dir.filePath(QStringLiteral("nowhere/x.m4a")), {audioFormatMPEG4AAC, 44100, 2, true});
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error().code, ENOENT);
}

TEST(AudioFileWriter, FailedWritesAreErrors)
{
    QTemporaryDir dir;
    auto writer = AudioFileWriter::openForWriting(dir.filePath(QStringLiteral("w.m4a")),
                                                  {audioFormatAppleLossless, 44100, 2, true});
    ASSERT_TRUE(writer);
    AudioFileWriter& file = **writer;

    // A mono buffer mismatches the writer's stereo settings and is refused in AudioFileWriter's
    // own error domain. A 48000 Hz buffer mismatches its 44100 Hz rate and is refused too.
    const auto wrongChannels = file.writeFromBuffer(toneBuffer({44100, 1}, 100, 0));
    ASSERT_FALSE(wrongChannels);
    EXPECT_EQ(wrongChannels.error().domain, AudioFileWriter::errorDomain);
    EXPECT_FALSE(file.writeFromBuffer(toneBuffer({48000, 2}, 100, 0)));

    const Error diskFull{PosixError::domain, ENOSPC, {{Error::descriptionKey, QStringLiteral("disk full")}}};
    int calls = 0;
    // The hook runs once for each write that gets past the format checks, and an error it returns
    // becomes the write's result. The second call reports disk full, so the first 100 frames land
    // and the second write fails with exactly that Error.
    file.setWriteHookForTesting([&](const PCMBuffer&) -> std::optional<Error> {
        return ++calls == 2 ? std::optional<Error>(diskFull) : std::nullopt;
    });
    EXPECT_TRUE(file.writeFromBuffer(toneBuffer({44100, 2}, 100, 0)));
    const auto failed = file.writeFromBuffer(toneBuffer({44100, 2}, 100, 100));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), diskFull);
    // The failed write adds no frames to the count.
    EXPECT_EQ(file.framesWritten(), 100);

    // Closing still succeeds after a failed write. Later writes are refused, and a second close
    // returns success again.
    ASSERT_TRUE(file.close());
    EXPECT_TRUE(file.isClosed());
    EXPECT_FALSE(file.writeFromBuffer(toneBuffer({44100, 2}, 100, 0)));
    EXPECT_TRUE(file.close());
    const auto probed = probeAudio(file.path());
    ASSERT_TRUE(probed);
    // Only the first 100 frames are in the file, about 2.3 ms at 44100 Hz.
    EXPECT_NEAR(probed->duration, 100.0 / 44100, 0.01);
}

} // namespace
