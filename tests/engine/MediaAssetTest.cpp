/*
 * Tests MediaAsset, which probes a local file when it is constructed. It keeps the URL and sorts
 * the file into playable, noPlayableAudio or missingFile. It logs each container tag as key,
 * separator, value. It keeps probed metadata only when the streams could be read, and it opens
 * only local files.
 */
#include "engine/MediaAsset.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

using testing_support::caseName;
using testing_support::fixture;

namespace {


using Failure = MediaAsset::Failure;

struct ProbeCase {
    const char* file;
    Failure failure;
};

class MediaAssetProbe : public ::testing::TestWithParam<ProbeCase> {};

// isAudioPlayable must agree with failure being none in every case.
TEST_P(MediaAssetProbe, TellsWhetherTheAudioCanBePlayedOrWhyNotAndKeepsTheUrl)
{
    const QUrl url = QUrl::fromLocalFile(fixture(QString::fromLatin1(GetParam().file)));
    const MediaAsset asset(url);
    EXPECT_EQ(asset.url(), url);
    EXPECT_EQ(asset.failure(), GetParam().failure);
    EXPECT_EQ(asset.isAudioPlayable(), GetParam().failure == Failure::none);
}

// A video with audio plays. A video-only file, an undecodable one and plain text have no playable
// audio, and a missing file has a failure of its own.
INSTANTIATE_TEST_SUITE_P(Files, MediaAssetProbe,
                         ::testing::Values(ProbeCase{"media-tagged.m4a", Failure::none},
                                           ProbeCase{"media-tagged.ogg", Failure::none},
                                           ProbeCase{"media-untagged.wav", Failure::none},
                                           ProbeCase{"media-video-audio.mp4", Failure::none},
                                           ProbeCase{"media-video-only.mp4", Failure::noPlayableAudio},
                                           ProbeCase{"media-undecodable.mp4", Failure::noPlayableAudio},
                                           ProbeCase{"media-text.txt", Failure::noPlayableAudio},
                                           ProbeCase{"no-such-file.mp3", Failure::missingFile}),
                         [](const auto& info) { return caseName(info.param.file); });

TEST(MediaAsset, PrintsEachContainerTagAsKeyCommaValue)
{
    // The capture must exist before the asset, since the tags are logged while it probes in its
    // constructor.
    platform::LogCapture log;
    const MediaAsset asset(QUrl::fromLocalFile(fixture("media-tagged.m4a")));
    for (const auto& [key, value] : {std::pair{"title", "Media Title"}, {"artist", "Media Artist"}, {"album", "Media Album"}})
        EXPECT_TRUE(log.contains(QString::fromLatin1(key) + MediaAsset::tagLineSeparator + QString::fromLatin1(value)))
            << key << " in " << log.lines().join(u'|').toStdString();
    // Stream tags are not the container's.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.startsWith(u"handler_name")) << line.toStdString();
}

TEST(MediaAsset, CarriesWhatTheProbeReadOnlyWhenTheStreamsCouldBeRead)
{
    const MediaAsset tagged(QUrl::fromLocalFile(fixture("media-tagged.mp3")));
    ASSERT_TRUE(tagged.probedMetadata());
    EXPECT_TRUE(tagged.probeReadStreams());
    EXPECT_NEAR(tagged.probedMetadata()->duration.value_or(0), 1.0, 0.1);

    // A copy is a value of its own that still shares what was read.
    MediaAsset copy = tagged;
    copy.releaseProbedMetadata();
    EXPECT_TRUE(tagged.probedMetadata());
    EXPECT_EQ(copy.url(), tagged.url());

    // Neither a text file nor a missing file yields metadata or readable streams.
    for (const char* unreadable : {"media-text.txt", "no-such-file.mp3"}) {
        const MediaAsset asset(QUrl::fromLocalFile(fixture(unreadable)));
        EXPECT_FALSE(asset.probedMetadata()) << unreadable;
        EXPECT_FALSE(asset.probeReadStreams()) << unreadable;
    }
}

TEST(MediaAsset, OpensOnlyLocalFilesEvenWhenTheNameLooksLikeAnotherProtocol)
{
    // A web address is refused even when it points at this machine, and so is an empty URL.
    EXPECT_FALSE(MediaAsset(QUrl(QStringLiteral("http://127.0.0.1:9/song.mp3"))).isAudioPlayable());
    EXPECT_FALSE(MediaAsset(QUrl()).isAudioPlayable());

    // A relative path "http:song.wav" is a file in the current folder, not a web address.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::copy(fixture("media-untagged.wav"), dir.filePath("http:song.wav")));
    const QString previous = QDir::currentPath();
    // The relative path resolves against the current folder, so it is moved into the temporary
    // one.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const MediaAsset asset(QUrl::fromLocalFile(QStringLiteral("http:song.wav")));
    // Restored right after construction, because the probe runs in the constructor and nothing
    // later needs the folder.
    QDir::setCurrent(previous);
    EXPECT_TRUE(asset.isAudioPlayable());
}

} // namespace
