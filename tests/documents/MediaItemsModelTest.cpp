/*
 * Tests MediaItemsModel through the signals and data a view would use. Items are built from a
 * fixture file and changed directly, while a connection or QSignalSpy watches dataChanged. The
 * checks cover one item standing in several rows, the title cell's accessible description, and
 * replacing the list through setItems without resetting the model. A duration transformer is
 * swapped in for one test and put back at its end, and a QItemSelectionModel shows that the
 * selection follows its item across edits.
 */
#include "documents/MediaItemsModel.h"
#include "engine/MediaItem.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ValueTransformer.h"
#include "tests/support/TestSupport.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

using testing_support::fixture;

namespace {

// Each call makes a new item on the same untagged fixture, created through makeMainThreadShared.
std::shared_ptr<MediaItem> makeItem()
{
    return platform::makeMainThreadShared<MediaItem>(MediaAsset(QUrl::fromLocalFile(fixture("media-untagged.wav"))));
}

} // namespace

// A row is redrawn when what it shows changes, every row the item stands in, and only then;
// the new value is readable when the view is told.
TEST(MediaItemsModel, RowsFollowTheChangesOfWhatTheyShow)
{
    // The repeated item stands at rows 0 and 2, so each shown change must reach both rows and
    // never row 1.
    const auto repeated = makeItem();
    const auto other = makeItem();
    MediaItemsModel model;
    model.setItems({repeated, other, repeated});

    // One property change: the setter to run, the column expected to show it, its text, and
    // whether any dataChanged is expected; album and artwork are not shown, so they expect none.
    struct Change {
        const char* name;
        std::function<void()> set;
        int column; // the column whose text shows the change, or -1
        QVariant shown;
        bool redraws;
    };
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const std::vector<Change> changes = {
        {"title", [&] { repeated->setTitle("New Title"); }, MediaItemsModel::TitleColumn, "New Title", true},
        {"artist", [&] { repeated->setArtist("New Artist"); }, MediaItemsModel::ArtistColumn, "New Artist", true},
        {"duration", [&] { repeated->setDuration(61.0); }, -1, {}, true},
        {"playing", [&] { repeated->setPlaying(true); }, -1, {}, true},
        {"album", [&] { repeated->setAlbum("Not Shown"); }, -1, {}, false},
        {"artwork", [&] { repeated->setArtwork(picture); }, -1, {}, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::vector<int> rows;
        QVariant shownWhenTold;
        // Each signal must span all columns; every row in its range is recorded, and the changed
        // column is read inside the slot to prove the new value is in place when the view hears of
        // it.
        const auto connection = QObject::connect(
            &model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                EXPECT_EQ(topLeft.column(), 0);
                EXPECT_EQ(bottomRight.column(), MediaItemsModel::ColumnCount - 1);
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    rows.push_back(row);
                if (change.column >= 0)
                    shownWhenTold = model.index(topLeft.row(), change.column).data();
            });
        change.set();
        // Disconnecting before the next case keeps the lambda from touching this iteration's rows
        // and change after they are gone.
        QObject::disconnect(connection);
        // Expecting exactly {0, 2} also rules out one signal covering rows 0 to 2, which would
        // record row 1 as well.
        const std::vector<int> expected = change.redraws ? std::vector<int>{0, 2} : std::vector<int>{};
        EXPECT_EQ(rows, expected);
        if (change.column >= 0) {
            EXPECT_EQ(shownWhenTold, change.shown);
        }
    }

    // Items that left the list no longer reach it.
    model.setItems({other});
    // The spy is made after setItems, so it counts only signals caused by the title changes below.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    repeated->setTitle("Gone");
    EXPECT_EQ(changed.count(), 0);
    // The remaining item has moved to row 0, and the one signal must name that row.
    other->setTitle("Still Here");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().value<QModelIndex>().row(), 0);
}

// The artist, the length and whether the track plays or cannot are drawn into the title's
// cell; a screen reader hears them there, after the title.
TEST(MediaItemsModel, TheTitleCellDescribesWhatTheRowShows)
{
    // This transformer renders a duration as its number followed by " s", so 61.0 shows as "61 s";
    // an invalid value gives an empty variant.
    struct Seconds : platform::ValueTransformer {
        QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }
        QVariant transformedValue(const QVariant& value) const override
        {
            return value.isValid() ? QVariant(QString::number(value.toDouble()) + QStringLiteral(" s")) : QVariant();
        }
    };
    // The registered transformer is kept and put back at the end, so later tests see the usual
    // duration text.
    const auto previous = platform::ValueTransformer::valueTransformerForName(MediaItemsModel::durationTransformerName);
    platform::ValueTransformer::setValueTransformer(std::make_shared<Seconds>(), MediaItemsModel::durationTransformerName);

    const auto playable = makeItem();
    playable->setArtist(QStringLiteral("Band"));
    playable->setDuration(61.0);
    // The path does not exist, so this row's description must end with the file-not-found text.
    const auto missing = platform::makeMainThreadShared<MediaItem>(MediaAsset(QUrl::fromLocalFile(QStringLiteral("/no/such/file.flac"))));
    MediaItemsModel model;
    model.setItems({playable, missing});
    const auto description = [&](int row) {
        return model.index(row, MediaItemsModel::TitleColumn).data(Qt::AccessibleDescriptionRole).toString();
    };
    // The description joins the artist and the duration with ", ", and adds "Playing" once the
    // item plays.
    EXPECT_EQ(description(0), QStringLiteral("Band, 61 s"));
    playable->setPlaying(true);
    EXPECT_EQ(description(0), QStringLiteral("Band, 61 s, Playing"));
    EXPECT_TRUE(description(1).endsWith(QStringLiteral(", File not found"))) << description(1).toStdString();
    // Only the title column carries the description; the artist column has none.
    EXPECT_FALSE(model.index(0, MediaItemsModel::ArtistColumn).data(Qt::AccessibleDescriptionRole).isValid());

    platform::ValueTransformer::setValueTransformer(previous, MediaItemsModel::durationTransformerName);
}

// Edits made by handing the model the edited list keep what the user selected: the
// selected item stays selected wherever it goes, and no edit resets the model.
TEST(MediaItemsModel, EditsKeepTheSelection)
{
    // Six items: the list starts with items 0 to 4, and item 5 is held back for the insert and
    // append edits.
    std::vector<std::shared_ptr<MediaItem>> made;
    for (int i = 0; i < 6; ++i)
        made.push_back(makeItem());
    const auto list = [&](std::initializer_list<int> order) {
        QList<std::shared_ptr<MediaItem>> items;
        for (int i : order)
            items.append(made[std::size_t(i)]);
        return items;
    };
    struct Edit {
        const char* name;
        QList<std::shared_ptr<MediaItem>> after;
        int selectedRow; // where item 2 stands afterwards
    };
    // Trace for "move another row across it": the order 0, 4, 1, 2, 3 puts item 2 at index 3, so
    // the selection must follow it there.
    const Edit edits[] = {
        {"remove a row above", list({0, 2, 3, 4}), 1},
        {"remove a row below", list({0, 1, 2, 4}), 2},
        {"remove a run of rows", list({2, 3, 4}), 0},
        {"move the selected row down", list({0, 1, 3, 4, 2}), 4},
        {"move the selected row up", list({2, 0, 1, 3, 4}), 0},
        {"move another row across it", list({0, 4, 1, 2, 3}), 3},
        {"insert rows above", list({0, 5, 1, 2, 3, 4}), 3},
        {"append rows", list({0, 1, 2, 3, 4, 5}), 2},
        {"nothing changes", list({0, 1, 2, 3, 4}), 2},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Each edit starts from a fresh model and selection holding items 0 to 4, with row 2
        // selected.
        MediaItemsModel model;
        model.setItems(list({0, 1, 2, 3, 4}));
        QItemSelectionModel selection(&model);
        selection.select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The spy is made after the first setItems, so only a reset caused by the edit counts.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setItems(edit.after);
        EXPECT_EQ(reset.count(), 0);
        const QModelIndexList rows = selection.selectedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().row(), edit.selectedRow);
        // The selected row must hold item 2 itself, not just any item at that index.
        EXPECT_EQ(model.itemAt(rows.first().row()), made[2]);

        // Each row still answers for its own item.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The edit's name is a different title in every iteration, so each case makes a real
        // change and must yield exactly one signal, at item 2's new row.
        made[2]->setTitle(QString::fromLatin1(edit.name));
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.first().first().value<QModelIndex>().row(), edit.selectedRow);
    }
}
