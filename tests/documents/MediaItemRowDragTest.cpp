/*
 * Tests the row drag-and-drop helpers by calling them directly with in-memory mime data, fixture
 * audio files and a string list. It checks where the move rule puts a row for a given drop gap,
 * and how a row drag is packed into mime data and read back. It also checks which dropped paths
 * count as addable and are read into media items, and that the undo command restores a playlist
 * once.
 */
#include "documents/MediaItemRowDrag.h"
#include "engine/MediaItem.h"
#include "platform/foundation/KeyedArchive.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>
#include <gtest/gtest.h>

using platform::IndexSet;
using testing_support::fixture;

namespace {

// One named case: the row taken out, the gap it is dropped into (0 before the first row, the count
// after the last), and the expected order written as joined letters.
struct MoveCase {
    const char* name;
    qsizetype source;
    qsizetype gap;
    const char* result;
};

class MoveRuleTest : public ::testing::TestWithParam<MoveCase> {};

// Trace for WAboveY: source 0, gap 2 is the gap before Y in the original order, so W leaves and
// lands just above Y, giving XWYZ; gap 0 or 1 touch W itself and change nothing.
TEST_P(MoveRuleTest, TheRowLandsInTheGapWhereItWasDropped)
{
    const QStringList playlist{"W", "X", "Y", "Z"};
    const QStringList result = mediaItemRows::moved(playlist, GetParam().source, GetParam().gap);
    EXPECT_EQ(result.join(QString()), QString::fromLatin1(GetParam().result));
}

// The lambda turns each case's name into the instance's test name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(WXYZ, MoveRuleTest,
                         ::testing::Values(MoveCase{"WAboveY", 0, 2, "XWYZ"}, MoveCase{"ZAboveX", 3, 1, "WZXY"},
                                           MoveCase{"XAfterZ", 1, 4, "WYZX"}, MoveCase{"WJustAbove", 0, 0, "WXYZ"},
                                           MoveCase{"WJustBelow", 0, 1, "WXYZ"}, MoveCase{"GapBeyondEnd", 0, 9, "XYZW"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaItemRowDrag, OnlyTheLowestRowOfTheFirstSetCounts)
{
    // The set {3, 1} is given out of order, and the row read back must still be 1, the lowest.
    const auto data = mediaItemRows::dragData(IndexSet{3, 1});
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("MediaItemRowType")});
    EXPECT_EQ(mediaItemRows::draggedRow(data.get()), 1);

    struct Case {
        const char* name;
        QByteArray archive;
    };
    // Every archive is stored under the row type, so hasRowData accepts it by format alone, while
    // draggedRow must find no row: bytes that are no archive, a set outside a list, an empty list,
    // a list holding an empty set, and a list of strings.
    const Case refused[] = {
        {"not an archive", QByteArray("garbage")},
        {"no list", platform::KeyedArchiver::archivedData(QVariant::fromValue(IndexSet{1}))},
        {"empty list", platform::KeyedArchiver::archivedData(QVariantList{})},
        {"empty set", platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(IndexSet{})})},
        {"list of texts", platform::KeyedArchiver::archivedData(QVariantList{QStringLiteral("1")})},
    };
    for (const Case& c : refused) {
        QMimeData other;
        other.setData(mediaItemRows::rowType, c.archive);
        EXPECT_TRUE(mediaItemRows::hasRowData(&other)) << c.name;
        EXPECT_FALSE(mediaItemRows::draggedRow(&other).has_value()) << c.name;
    }
    // A file drop carries URLs only and no row type, so it is not row data.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.wav"))});
    EXPECT_FALSE(mediaItemRows::hasRowData(&files));
}

TEST(MediaItemRowDrag, AMixedFileDropKeepsOnlyThePlayableAudio)
{
    QTemporaryDir dir;
    // Real wav audio under an upper-case .M3U name: addableFiles leaves it out (4 paths in, 3 out)
    // even though the bytes are playable.
    const QString playlist = dir.filePath(QStringLiteral("list.M3U"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("media-untagged.wav")), playlist)) << "audio under a playlist's name";
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(playlist), QUrl::fromLocalFile(fixture(QStringLiteral("media-tagged.m4a"))),
                  QUrl::fromLocalFile(fixture(QStringLiteral("media-video-only.mp4"))),
                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.wav")))});
    const auto paths = mediaItemRows::droppedFilePaths(&drop);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->size(), 4);
    // The video-only file and the missing path still count as addable here; only reading drops
    // them, leaving the single m4a item.
    const QStringList files = mediaItemRows::addableFiles(*paths);
    EXPECT_EQ(files.size(), 3) << "the playlist is no file to add";
    std::vector<std::shared_ptr<MediaItem>> items;
    QObject owner;
    // The reader is parented to owner, so it is destroyed with owner at the end of the test; the
    // callback appends every batch of added items.
    auto* reader = new mediaItemRows::DroppedFilesReader(files, [&](const auto& added) {
        items.insert(items.end(), added.begin(), added.end());
        return true;
    }, &owner);
    // Reading gets a one-minute limit, and the test fails if it reports failure.
    ASSERT_TRUE(reader->readWhileAnswering(std::chrono::minutes(1)));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->asset().url().toLocalFile(), fixture(QStringLiteral("media-tagged.m4a")));

    // Plain text that looks like a path is not a file drop, so no paths come back.
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a.wav"));
    EXPECT_FALSE(mediaItemRows::droppedFilePaths(&text).has_value());
}

TEST(PlaylistUndoCommand, UndoRestoresOnceAndNothingCanBeRedone)
{
    QStringList list{"A", "B"};
    QUndoStack stack;
    const QStringList before = list;
    // The command captures a copy of the list taken before the edit; pushing it leaves the list
    // alone, so the removal made after the push is what undo reverts.
    stack.push(new PlaylistUndoCommand([&list, before] { list = before; }));
    list.removeFirst();
    EXPECT_EQ(list, QStringList{"B"}) << "pushing changes nothing";
    ASSERT_TRUE(stack.canUndo());
    stack.undo();
    EXPECT_EQ(list, (QStringList{"A", "B"}));
    // After one undo there is nothing to redo and nothing further to undo.
    EXPECT_FALSE(stack.canRedo());
    EXPECT_FALSE(stack.canUndo());
}

} // namespace
