#include "app/DurationTransformer.h"
#include "engine/MediaItem.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/FileIcon.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

using testing_support::caseName;
using testing_support::fixture;

namespace {


const QSize coverSize(32, 32); // the fixtures' cover picture

// What an item without a cover shows: the file type's icon, else the bundle's "question".
QImage fallbackArtwork(const QString& path)
{
    const QImage icon = platform::fileIconThumbnail(path, QSize(MediaItem::thumbnailSize, MediaItem::thumbnailSize));
    return icon.isNull() ? platform::Bundle::main().image(QString::fromLatin1(MediaItem::placeholderImageName)) : icon;
}

struct TagCase {
    const char* file;
    bool hasCover;
};

class MediaItemTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(MediaItemTags, ReadsTitleArtistAlbumDurationAndCover)
{
    const QString path = fixture(QString::fromLatin1(GetParam().file));
    const MediaItem item{MediaAsset(QUrl::fromLocalFile(path))};
    EXPECT_EQ(item.title(), u"Media Title");
    EXPECT_EQ(item.artist(), u"Media Artist");
    EXPECT_EQ(item.album(), u"Media Album");
    ASSERT_TRUE(item.duration());
    EXPECT_NEAR(*item.duration(), 1.0, 0.1);
    ASSERT_FALSE(item.artwork().isNull());
    if (GetParam().hasCover)
        EXPECT_EQ(item.artwork().size(), coverSize);
    else
        EXPECT_EQ(item.artwork(), fallbackArtwork(path));
    EXPECT_FALSE(item.playing());
}

// The cover of the m4a is its "covr" atom, of the mp3 an ID3 picture, of the flac a picture
// block; the ogg keeps its tags on the audio stream.
INSTANTIATE_TEST_SUITE_P(Formats, MediaItemTags,
                         ::testing::Values(TagCase{"media-tagged.m4a", true}, TagCase{"media-tagged.mp3", true},
                                           TagCase{"media-tagged.flac", true}, TagCase{"media-tagged.ogg", false}),
                         [](const auto& info) { return caseName(info.param.file); });

TEST(MediaItem, TheTitleReadLastWins)
{
    // The container says "Container Title", the audio stream, read after it, "Stream Title".
    const MediaItem item{MediaAsset(QUrl::fromLocalFile(fixture("media-two-titles.mka")))};
    EXPECT_EQ(item.title(), u"Stream Title");
}

TEST(MediaItem, ACoverThatIsNoImageLeavesTheArtworkToTheFallbacks)
{
    // Not an image at all, and an image header without its pixels.
    for (const char* file : {"media-bad-cover.mp3", "media-broken-cover.mp3"}) {
        const QString path = fixture(QString::fromLatin1(file));
        const MediaItem item{MediaAsset(QUrl::fromLocalFile(path))};
        EXPECT_EQ(item.title(), u"Media Title") << file;
        ASSERT_FALSE(item.artwork().isNull()) << file;
        EXPECT_NE(item.artwork().size(), coverSize) << file;
        EXPECT_EQ(item.artwork(), fallbackArtwork(path)) << file;
    }
}

TEST(MediaItem, AnItemTakesItsFileTypeIconFromTheProbeNotTheDisk)
{
    // The probe runs off the interface thread; the item, made on it, must not stat the file
    // again for its icon.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("untagged.wav"));
    ASSERT_TRUE(QFile::copy(fixture("media-untagged.wav"), path));
    MediaAsset asset(QUrl::fromLocalFile(path));
    const QImage icon = platform::fileTypeThumbnail(asset.fileType(), QSize(MediaItem::thumbnailSize, MediaItem::thumbnailSize));
    ASSERT_FALSE(icon.isNull()) << "a type icon to tell from the question image";
    EXPECT_EQ(icon, fallbackArtwork(fixture("media-untagged.wav")));

    ASSERT_TRUE(QFile::remove(path));
    MediaItem item(QUrl::fromLocalFile(path), MediaItem::Unprobed{});
    item.readProbe(std::move(asset));
    EXPECT_EQ(item.artwork(), icon);
}

struct FallbackCase {
    const char* file;
    const char* title;
    double duration;
};

class MediaItemFallbacks : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(MediaItemFallbacks, NameUnknownDurationAndIcon)
{
    const QString path = fixture(QString::fromLatin1(GetParam().file));
    const MediaItem item{MediaAsset(QUrl::fromLocalFile(path))};
    EXPECT_EQ(item.title(), QString::fromLatin1(GetParam().title));
    EXPECT_EQ(item.artist(), platform::localized(MediaItem::unknownArtist));
    EXPECT_TRUE(item.album().isNull());
    ASSERT_TRUE(item.duration());
    EXPECT_NEAR(*item.duration(), GetParam().duration, 0.1);
    ASSERT_FALSE(item.artwork().isNull());
    EXPECT_EQ(item.artwork(), fallbackArtwork(path));
}

INSTANTIATE_TEST_SUITE_P(Files, MediaItemFallbacks,
                         ::testing::Values(FallbackCase{"media-untagged.wav", "media-untagged", 1.0},
                                           FallbackCase{"media-text.txt", "media-text", 0.0},
                                           FallbackCase{"no-such-file.mp3", "no-such-file", 0.0}),
                         [](const auto& info) { return caseName(info.param.file); });

TEST(MediaItem, WithoutAnyIconTheArtworkIsTheQuestionImage)
{
    // A missing file has no type icon to draw.
    ASSERT_TRUE(platform::fileIconThumbnail(fixture("gone.flac"), QSize(64, 64)).isNull());
    const QImage question = platform::Bundle::main().image(QString::fromLatin1(MediaItem::placeholderImageName));
    ASSERT_FALSE(question.isNull());
    const MediaItem item{MediaAsset(QUrl::fromLocalFile(fixture("gone.flac")))};
    EXPECT_EQ(item.artwork(), question);

    // One picture for all of them: a long list of missing files must not hold a copy each.
    const MediaItem another{MediaAsset(QUrl::fromLocalFile(fixture("also-gone.mp3")))};
    EXPECT_EQ(another.artwork().constBits(), item.artwork().constBits());
}

TEST(MediaItem, TheNameKeepsAllButItsLastExtension)
{
    for (const auto& [name, title] : {std::pair{"/music/a.b.mp3", "a.b"}, {"/music/.hidden", ".hidden"},
                                      {"/music/plain", "plain"},
                                      {"/music/folder.d/", "folder"}}) {
        const MediaItem item{MediaAsset(QUrl::fromLocalFile(QString::fromLatin1(name)))};
        EXPECT_EQ(item.title(), QString::fromLatin1(title)) << name;
    }
}

TEST(MediaItem, UsesWhatTheProbeReadWithoutOpeningTheFileAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("moved.m4a");
    ASSERT_TRUE(QFile::copy(fixture("media-tagged.m4a"), path));
    const MediaAsset asset(QUrl::fromLocalFile(path));
    ASSERT_TRUE(QFile::remove(path));

    const MediaItem item{asset};
    EXPECT_EQ(item.title(), u"Media Title");
    EXPECT_EQ(item.artwork().size(), coverSize);
    // The item lets go of the probe's findings; an item made later from its asset reads the file.
    EXPECT_FALSE(item.asset().probedMetadata());
    ASSERT_TRUE(QFile::copy(fixture("media-tagged.mp3"), path));
    const MediaItem later{item.asset()};
    EXPECT_EQ(later.title(), u"Media Title");
    EXPECT_EQ(later.artwork().size(), coverSize);
}

TEST(MediaItem, EachPropertyTellsItsObserversAfterTheValueIsStored)
{
    MediaItem item{MediaAsset(QUrl::fromLocalFile(fixture("media-untagged.wav")))};
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    struct Change {
        const char* name;
        void (MediaItem::*signal)();
        std::function<void()> set;
        std::function<bool()> isStored;
    };
    const std::vector<Change> changes = {
        {"duration", &MediaItem::durationChanged, [&] { item.setDuration(12.5); }, [&] { return item.duration() == 12.5; }},
        {"artist", &MediaItem::artistChanged, [&] { item.setArtist("Someone"); }, [&] { return item.artist() == u"Someone"; }},
        {"album", &MediaItem::albumChanged, [&] { item.setAlbum("Somewhere"); }, [&] { return item.album() == u"Somewhere"; }},
        {"title", &MediaItem::titleChanged, [&] { item.setTitle("Something"); }, [&] { return item.title() == u"Something"; }},
        {"artwork", &MediaItem::artworkChanged, [&] { item.setArtwork(picture); }, [&] { return item.artwork() == picture; }},
        {"playing", &MediaItem::playingChanged, [&] { item.setPlaying(true); }, [&] { return item.playing(); }},
    };
    for (const Change& change : changes) {
        int told = 0;
        bool storedWhenTold = false;
        const auto connection = QObject::connect(&item, change.signal, [&] {
            ++told;
            storedWhenTold = change.isStored();
        });
        change.set();
        QObject::disconnect(connection);
        EXPECT_EQ(told, 1) << change.name;
        EXPECT_TRUE(storedWhenTold) << change.name;
        // The property system sees the same value (bindings go through it).
        const int index = item.metaObject()->indexOfProperty(change.name);
        ASSERT_GE(index, 0) << change.name;
        EXPECT_TRUE(item.metaObject()->property(index).hasNotifySignal()) << change.name;
    }
}

// The playlist's duration column reads the property through Qt's property system and hands
// it to the duration transformer.
TEST(MediaItem, ABoundDurationColumnReadsSecondsOrNothing)
{
    MediaItem item{MediaAsset(QUrl::fromLocalFile(fixture("media-untagged.wav")))};
    const DurationTransformer transformer;
    EXPECT_EQ(item.property("duration").typeId(), QMetaType::Double);
    EXPECT_EQ(transformer.transformedValue(item.property("duration")), QVariant(QStringLiteral("00:01")));
    item.setDuration(3725.5);
    EXPECT_EQ(transformer.transformedValue(item.property("duration")), QVariant(QStringLiteral("01:02:05")));
    // Unknown: no value, and the cell shows nothing.
    item.setDuration(std::nullopt);
    EXPECT_FALSE(item.property("duration").isValid());
    EXPECT_FALSE(transformer.transformedValue(item.property("duration")).isValid());
}

} // namespace
