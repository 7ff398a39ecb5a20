/*
 * Drives a player document opened from a three-entry M3U playlist through editing: removing rows
 * while playing, dragging rows and dropping files into the table, undoing each change, scrolling
 * the current row into view, exporting a row's track and sharing the current one. The fixture
 * writes the playlist into a temporary directory and opens it through the shared document
 * controller, whose callback hands back the document. Each test then works through the document's
 * PlayerViewController and its undo stack. listed() turns the controller's media items back into
 * local paths, so results can be compared in order with the fixture's track list.
 */
#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/ExportPopupViewController.h"
#include "documents/ExportViewController.h"
#include "documents/MediaItemCellView.h"
#include "documents/MediaItemRowDrag.h"
#include "documents/MediaTableView.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "engine/AudioExporter.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Responder.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMenu>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QUndoStack>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::fixture;

namespace {

class PlaylistEditing : public player_testing::PlayerDocumentTest {
protected:
    // Writes the playlist and opens it with display requested. The test fails if the opened
    // document is not a Document or has no player controller.
    void SetUp() override
    {
        PlayerDocumentTest::SetUp();
        // Three fixtures in a fixed order. The tests index tracks[0] to tracks[2] and expect the
        // rows to keep this order.
        tracks = {fixture(QStringLiteral("media-untagged.wav")), fixture(QStringLiteral("media-tagged.flac")),
                  fixture(QStringLiteral("export/stereo-3s.flac"))};
        const QString path = dir.filePath(QStringLiteral("list.m3u"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file holds an #EXTM3U header, one path per line and a final newline, encoded as
        // UTF-8.
        file.write(("#EXTM3U\n" + tracks.join(u'\n') + u'\n').toUtf8());
        file.close();
        // document is checked right after this call, so the test relies on the completion having
        // run by the time it returns. qobject_cast leaves document null if the opened document is
        // of another class.
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(path), true,
            [&](platform::Document* opened, bool, const platform::Error*) { document = qobject_cast<Document*>(opened); });
        ASSERT_NE(document, nullptr);
        controller = document->playerViewController();
        ASSERT_NE(controller, nullptr);
    }

    // Maps each media item to its asset's local path, in row order, for comparison with tracks.
    QStringList listed() const
    {
        QStringList paths;
        for (const auto& item : controller->mediaItems())
            paths.append(item->asset().url().toLocalFile());
        return paths;
    }

    QTemporaryDir dir;
    QStringList tracks;
    Document* document = nullptr;
    PlayerViewController* controller = nullptr;
};

TEST_F(PlaylistEditing, TheTableIsThePlaylistsRowsWithTheirItems)
{
    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView.data());
    ASSERT_NE(table, nullptr);
    // Compared by pointer: row 1 of the table must be the very item the controller holds at index
    // 1.
    EXPECT_EQ(table->mediaItemAt(1), controller->mediaItems()[1].get());
}

TEST_F(PlaylistEditing, RemovingWhilePlayingStopsAndMakesTheFirstTrackCurrentUndoPutsItBack)
{
    // Plays the last track and then removes the middle one, so the removal stops playback even
    // though the removed row was not the one playing.
    controller->playWithMediaItem(controller->mediaItems()[2].get());
    ASSERT_TRUE(controller->audioPlayer()->playing());
    // The old player is held so the test can show both that it stops and that a different player
    // replaces it.
    const std::shared_ptr<AudioPlayer> playing = controller->audioPlayer();
    controller->deleteItem(controller->mediaItems()[1].get());
    EXPECT_FALSE(playing->playing());
    EXPECT_EQ(listed(), (QStringList{tracks[0], tracks[2]}));
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[0]);
    ASSERT_TRUE(controller->audioPlayer());
    EXPECT_NE(controller->audioPlayer(), playing) << "a new player for the first track";
    EXPECT_FALSE(controller->audioPlayer()->playing());

    QUndoStack* undo = document->undoManager();
    ASSERT_TRUE(undo->canUndo());
    // Undo puts the removed row back in its place but keeps the first track current.
    const auto current = controller->currentMediaItem();
    undo->undo();
    EXPECT_EQ(listed(), tracks);
    EXPECT_EQ(controller->currentMediaItem(), current) << "the current item stays";
    EXPECT_FALSE(undo->canRedo());
}

TEST_F(PlaylistEditing, ASelectedRowIsRemovedAndAnItemNoLongerListedRemovesNothing)
{
    QTableView* table = controller->playlistTableView;
    // Rows 2 and 1 are selected, in that order. deleteItem with no argument removes row 1, the
    // lowest selected row, and leaves row 2.
    table->selectionModel()->select(table->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    controller->deleteItem();
    EXPECT_EQ(listed(), (QStringList{tracks[0], tracks[2]})) << "the lowest selected row";

    // The remove command of a row whose item is gone: stops, registers, removes nothing.
    const auto gone = std::make_shared<MediaItem>(MediaAsset(QUrl::fromLocalFile(tracks[1])));
    // Playing row 1 lets the next call show that removing an item no longer listed still stops
    // playback.
    controller->playWithMediaItem(controller->mediaItems()[1].get());
    const int undoCount = document->undoManager()->count();
    controller->deleteItem(gone.get());
    EXPECT_FALSE(controller->audioPlayer()->playing());
    EXPECT_EQ(document->undoManager()->count(), undoCount + 1);
    EXPECT_EQ(listed(), (QStringList{tracks[0], tracks[2]}));
    // After the stop, the first row is current again.
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[0]);

    // No selection and no item: nothing at all.
    table->clearSelection();
    controller->deleteItem();
    // The count is unchanged since the previous step, so a call with no selection and no item
    // pushes no command.
    EXPECT_EQ(document->undoManager()->count(), undoCount + 1);
}

TEST_F(PlaylistEditing, ARowDropMovesOnlyTheFirstDraggedRowIntoTheGap)
{
    const auto items = controller->mediaItems();
    const auto current = controller->currentMediaItem();
    // Row 0 is dropped into gap 2, which lies between old rows 1 and 2. The items end up as 1, 0,
    // 2.
    EXPECT_TRUE(controller->acceptDrop(mediaItemRows::dragData(platform::IndexSet{0}).get(), 2));
    EXPECT_EQ(controller->mediaItems(), (QList{items[1], items[0], items[2]}));
    // Rows 0 and 2 dragged together into the gap after the last row: only row 0 moves.
    EXPECT_TRUE(controller->acceptDrop(mediaItemRows::dragData(platform::IndexSet{2, 0}).get(), 3));
    // From 1, 0, 2, the item at row 0 (item 1) moves to the gap after the end, giving 0, 2, 1. The
    // dragged row 2 is ignored.
    EXPECT_EQ(controller->mediaItems(), (QList{items[0], items[2], items[1]}));
    EXPECT_EQ(controller->currentMediaItem(), current);

    // Rows of another window's longer table: the first index is not a row here.
    const int undoCount = document->undoManager()->count();
    EXPECT_FALSE(controller->acceptDrop(mediaItemRows::dragData(platform::IndexSet{4, 3}).get(), 0));
    EXPECT_EQ(controller->mediaItems(), (QList{items[0], items[2], items[1]}));
    EXPECT_EQ(document->undoManager()->count(), undoCount) << "a refused drop registers nothing";

    // The refused drop pushed nothing, so undo takes back only the second move and returns the
    // order to 1, 0, 2.
    document->undoManager()->undo();
    EXPECT_EQ(controller->mediaItems(), (QList{items[1], items[0], items[2]}));
}

TEST_F(PlaylistEditing, DroppedFilesOnTheTableAddOnlyPlayableAudioAtTheGapAndUndoRemovesThem)
{
    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView.data());
    ASSERT_NE(table, nullptr);
    // Waits up to ten seconds for the viewport to reach its laid-out height before row rectangles
    // are asked for.
    ASSERT_TRUE(testing_support::runUntil([&] { return table->viewport()->height() >= 3 * 44; }, 10s));
    // A copy of a WAV track under an upper-case .M3U name. The expected list below leaves it out
    // even though its bytes are playable audio.
    const QString playlistNamed = dir.filePath(QStringLiteral("other.M3U"));
    ASSERT_TRUE(QFile::copy(tracks[0], playlistNamed));
    QMimeData files;
    // Of these three URLs, only the m4a ends up in the list. The playlist-named file and the
    // video-only file are not added.
    files.setUrls({QUrl::fromLocalFile(playlistNamed), QUrl::fromLocalFile(fixture(QStringLiteral("media-tagged.m4a"))),
                   QUrl::fromLocalFile(fixture(QStringLiteral("media-video-only.mp4")))});
    const QPoint onRow1 = table->visualRect(table->model()->index(1, 0)).center();
    // The drag enters at the centre of row 1. It is retargeted to the gap above that row, so the
    // drop inserts before the old row 1.
    QDragEnterEvent enter(onRow1, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(table->dropGap(), 1) << "retargeted to the gap above the row";
    QDropEvent drop(onRow1, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(listed(), (QStringList{tracks[0], fixture(QStringLiteral("media-tagged.m4a")), tracks[1], tracks[2]}));

    // Nothing playable: refused, nothing changes.
    QMimeData nothing;
    nothing.setUrls({QUrl::fromLocalFile(fixture(QStringLiteral("media-video-only.mp4")))});
    QDropEvent refused(onRow1, Qt::CopyAction | Qt::MoveAction, &nothing, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(listed().size(), 4);

    // The refused drop added no command, so one undo removes the m4a added by the first drop.
    document->undoManager()->undo();
    EXPECT_EQ(listed(), tracks);
}

TEST_F(PlaylistEditing, RemovingEveryTrackLeavesPlayDisabledUntilFilesAreDropped)
{
    // Starts the first track so that the removals below happen during playback.
    controller->togglePlayPause();
    ASSERT_TRUE(controller->audioPlayer()->playing());
    // A weak pointer does not keep the player alive. The check below passes whether that player is
    // gone or only stopped.
    const std::weak_ptr<AudioPlayer> played = controller->audioPlayer();
    while (!controller->mediaItems().isEmpty())
        controller->deleteItem(controller->mediaItems().first().get());
    EXPECT_FALSE(controller->audioPlayer()) << "the removed track's player does not stay";
    EXPECT_TRUE(!played.lock() || !played.lock()->playing());
    EXPECT_FALSE(controller->playPauseButton->isEnabled());
    // A bare action tagged with the togglePlayPause selector tests menu validation separately from
    // the button.
    QAction item;
    platform::responder::setAction(&item, "togglePlayPause");
    EXPECT_FALSE(controller->validateMenuItem(&item));
    // With no items, the toggle creates no player.
    controller->togglePlayPause();
    EXPECT_FALSE(controller->audioPlayer());

    // Files dropped into the empty list: the first is current, and Play starts it.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(tracks[2])});
    // Drops the file at gap 0 of the empty list.
    ASSERT_TRUE(controller->acceptDrop(&files, 0));
    EXPECT_FALSE(controller->audioPlayer()) << "the drop loads no player";
    EXPECT_TRUE(controller->playPauseButton->isEnabled());
    EXPECT_TRUE(controller->validateMenuItem(&item));
    controller->togglePlayPause();
    ASSERT_TRUE(controller->audioPlayer());
    EXPECT_EQ(controller->audioPlayer()->url(), tracks[2]);
    EXPECT_TRUE(controller->audioPlayer()->playing());
}

TEST_F(PlaylistEditing, TheCurrentRowIsScrolledIntoView)
{
    QMimeData files;
    QList<QUrl> urls;
    // Thirty entries cycle through the three tracks and are appended after the existing three.
    // That gives 33 rows, enough that row 32 starts outside the viewport.
    for (int i = 0; i < 30; ++i)
        urls.append(QUrl::fromLocalFile(tracks[i % 3]));
    files.setUrls(urls);
    ASSERT_TRUE(controller->acceptDrop(&files, 3));
    QTableView* table = controller->playlistTableView;
    ASSERT_TRUE(testing_support::runUntil([&] { return table->viewport()->height() >= 3 * 44; }, 10s));
    const auto inView = [&](int row) {
        return table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 0)));
    };
    ASSERT_FALSE(inView(32));
    controller->playWithMediaItem(controller->mediaItems()[32].get());
    EXPECT_TRUE(inView(32));
    controller->playNextSong(); // wraps to the first
    EXPECT_TRUE(inView(0));
    // Previous from row 0 wraps back to the last row, 32.
    controller->playPreviousSong();
    EXPECT_TRUE(inView(32));
}

TEST_F(PlaylistEditing, ARowsExportExportsThatRowsTrack)
{
    QTemporaryDir home;
    // Export output goes to a temporary home, and the host variable points at a path inside that
    // empty directory. Both are reset at the end of the test.
    AudioExporter::setHomeDirectoryForTesting(home.path());
    qputenv("MPD_HOST", home.filePath(QStringLiteral("no-library-socket")).toUtf8());
    // The first track plays, so the test can show that exporting row 2 pauses it and exports row
    // 2's file rather than the playing one.
    controller->togglePlayPause();
    ASSERT_EQ(controller->audioPlayer()->url(), tracks[0]);

    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView.data());
    ASSERT_TRUE(testing_support::runUntil([&] { return table->viewport()->height() >= 3 * 44; }, 10s));
    // Exporting from row 2's cell must present exactly one controller, the export popup.
    table->cellView(2)->exportItem();
    const auto presented = controller->presentedViewControllers();
    ASSERT_EQ(presented.size(), 1);
    auto* popover = qobject_cast<ExportPopupViewController*>(presented.first());
    ASSERT_TRUE(popover);
    popover->exportTrack();
    EXPECT_FALSE(controller->audioPlayer()->playing()) << "the popover pauses the window's player";
    // After exportTrack, the first presented controller is the export sheet.
    auto* sheet = qobject_cast<ExportViewController*>(controller->presentedViewControllers().value(0));
    ASSERT_TRUE(sheet);
    // Waits up to two minutes for an output path. On timeout, the sheet's status text is printed.
    ASSERT_TRUE(testing_support::runUntil([&] { return sheet->outputPath().has_value(); }, 120s))
        << sheet->statusLabel()->text().toStdString();
    // The exported file takes the base name of row 2's source, stereo-3s.
    EXPECT_EQ(QFileInfo(*sheet->outputPath()).completeBaseName(), QFileInfo(tracks[2]).completeBaseName());
    sheet->done();

    AudioExporter::setHomeDirectoryForTesting({});
    qunsetenv("MPD_HOST");
}

TEST_F(PlaylistEditing, TheMenusDeleteReachesTheControllerWhileARowIsSelected)
{
    QTableView* table = controller->playlistTableView;
    QAction item;
    platform::responder::setAction(&item, "deleteItem");
    // With no row selected, validation of deleteItem sent to the table fails.
    EXPECT_FALSE(platform::responder::validate("deleteItem", &item, table)) << "no selected row";
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // With row 1 selected, the action both validates and, once sent to the table, removes row 1.
    EXPECT_TRUE(platform::responder::validate("deleteItem", &item, table));
    EXPECT_TRUE(platform::responder::sendAction("deleteItem", &item, table));
    EXPECT_EQ(listed(), (QStringList{tracks[0], tracks[2]}));
}

TEST_F(PlaylistEditing, ShareOpensTheSharingServicesMenuForTheCurrentTrack)
{
    // The menu is found as a child of the controller's view by its object name.
    controller->share(controller->shareButton);
    auto* menu = controller->view()->findChild<QMenu*>(QStringLiteral("sharingServicesMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Sharing Services"));
    EXPECT_TRUE(testing_support::runUntil([&] { return menu->isVisible(); }));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    // The action texts are printed if Copy is missing.
    EXPECT_TRUE(titles.contains(QStringLiteral("Copy"))) << titles.join(u',').toStdString();
    menu->hide();
    // After hide, the menu must disappear from the view's children, not merely become invisible.
    ASSERT_TRUE(testing_support::runUntil([&] { return !controller->view()->findChild<QMenu*>(QStringLiteral("sharingServicesMenu")); }));

    // The last track removed: no current track, nothing to share.
    while (!controller->mediaItems().isEmpty())
        controller->deleteItem(controller->mediaItems().first().get());
    // Removing every row leaves no current item.
    EXPECT_EQ(controller->currentMediaItem(), nullptr);
    controller->share(controller->shareButton);
    // With no current item, share creates no menu.
    EXPECT_EQ(controller->view()->findChild<QMenu*>(QStringLiteral("sharingServicesMenu")), nullptr);
}

} // namespace
