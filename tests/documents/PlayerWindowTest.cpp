#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/DocumentWindowController.h"
#include "documents/DottedView.h"
#include "documents/MediaItemsModel.h"
#include "documents/MediaTableView.h"
#include "documents/PlayerViewController.h"
#include "documents/TimeFormatting.h"
#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioPlayerNode.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRestoration.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

using player_testing::HeldFile;
using player_testing::eventLoopAnswers;

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimer>
#include <functional>
#include <QItemSelectionModel>
#include <QLabel>
#include <QUndoStack>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::fixture;
using testing_support::runUntil;
using player_testing::HeldFile;

namespace {

class PlayerWindow : public player_testing::PlayerDocumentTest {
protected:
    QString playlist(const QStringList& lines, const QString& name = QStringLiteral("list.m3u"))
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("#EXTM3U\n" + lines.join(u'\n') + u'\n').toUtf8());
        return path;
    }

    static Document* open(const QString& path)
    {
        Document* opened = nullptr;
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(path), true,
            [&](platform::Document* document, bool, const platform::Error*) { opened = qobject_cast<Document*>(document); });
        return opened;
    }

    static PlayerViewController* controllerOf(Document* document)
    {
        return document ? document->playerViewController() : nullptr;
    }

    // Pulls the current player's sound until the condition holds.
    static bool renderUntil(PlayerViewController* controller, const std::function<bool()>& done)
    {
        return runUntil(
            [&] {
                if (done())
                    return true;
                const auto& player = controller->audioPlayer();
                if (player && player->engine() && player->engine()->manualRenderingOutput()) {
                    platform::PCMBuffer buffer(player->engine()->outputFormat(), 4096);
                    player->engine()->manualRenderingOutput()->render(buffer, 4096);
                }
                return done();
            },
            60s);
    }

    static bool paneSettled(PlayerViewController* controller, double playerHeight)
    {
        return runUntil([&] {
            return controller->playerViewHeightConstraint->constant() == playerHeight &&
                   controller->playlistScrollViewHeightConstraint()->relation() !=
                       platform::LayoutConstraint::Relation::LessThanOrEqual &&
                   (playerHeight == PlayerViewController::hiddenPlayerHeight ||
                    controller->playlistScrollViewHeightConstraint()->relation() ==
                        platform::LayoutConstraint::Relation::GreaterThanOrEqual);
        });
    }

    QTemporaryDir dir_;
    const QString a_ = fixture(QStringLiteral("playlist-a.flac"));
    const QString b_ = fixture(QStringLiteral("playlist-b.flac"));
    const QString long_ = fixture(QStringLiteral("playlist-long.mp3"));
};

TEST_F(PlayerWindow, ReadsByExtension)
{
    struct Case {
        const char* name;
        QString source; // copied under the name
        bool opens;
        int items;
        bool player;
        QString displayName;
    };
    const QString list = playlist({a_, b_});
    const Case cases[] = {
        {"list.M3U", list, true, 2, false, "list.M3U"},
        {"a.m3u8", a_, true, 1, true, "Tone A"},
        {"untagged.flac", fixture(QStringLiteral("tone.flac")), true, 1, true, "untagged.flac"},
        {"a.VOB", a_, false, 0, false, {}},
        {"a.vob", a_, false, 0, false, {}},
        {"empty.m3u", playlist({}, QStringLiteral("empty-source.m3u")), true, 0, false, "empty.m3u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QString::fromLatin1(c.name));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(c.source, path));
        Document document;
        document.setFileURL(QUrl::fromLocalFile(path));
        const auto read = document.readFromURL(QUrl::fromLocalFile(path), QString());
        ASSERT_EQ(read.has_value(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(read.error().code, platform::Error::appCode);
            EXPECT_EQ(read.error().recoverySuggestion(), Document::couldntOpenFileText);
            continue;
        }
        ASSERT_TRUE(document.mediaItems());
        EXPECT_EQ(document.mediaItems()->size(), c.items);
        EXPECT_EQ(bool(document.audioPlayer()), c.player);
        EXPECT_EQ(document.displayName(), c.displayName);
    }
}

// A file that answers only after the program's wait (a loaded machine: no wait at all) is
// still named by its title tag once it does.
TEST_F(PlayerWindow, AFileThatAnswersLateIsStillNamedByItsTitleTag)
{
    PlayerViewController::openingWait = 0ms;
    const QString path = dir_.filePath(QStringLiteral("late.flac"));
    ASSERT_TRUE(QFile::copy(a_, path));
    Document document;
    document.setFileURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(path), QString()));
    EXPECT_TRUE(runUntil([&] { return document.displayName() == QStringLiteral("Tone A"); }, 10s)) << document.displayName().toStdString();
    // The file's probe is not left running past the test (nor the program's end).
    EXPECT_TRUE(runUntil([&] { return !document.isReadingMediaItems(); }, 60s));
}

TEST_F(PlayerWindow, AFileThatCannotPlayDoesNotOpen)
{
    Document document;
    const auto read = document.readFromURL(QUrl::fromLocalFile(fixture(QStringLiteral("protected.m4a"))), QString());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().recoverySuggestion(), QStringLiteral("File includes DRM-protected content"));
}

TEST_F(PlayerWindow, APlaylistOpensWithItsFirstItemAndThePaneShown)
{
    // The height each window system window has as it is first shown (mapped, on X11).
    struct FirstShown final : QObject {
        QHash<QObject*, int> heights;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (auto* shown = qobject_cast<QWindow*>(watched); shown && event->type() == QEvent::Show && !heights.contains(watched))
                heights.insert(watched, shown->height());
            return false;
        }
    } firstShown;
    qApp->installEventFilter(&firstShown);
    Document* document = open(playlist({QStringLiteral("#EXTINF:1,Mine - Me"), a_, b_, a_}));
    PlayerViewController* controller = controllerOf(document);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->document(), document);
    EXPECT_EQ(controller->viewWindow()->windowTitle(), "list.m3u");
    ASSERT_EQ(controller->mediaItems().size(), 3);
    EXPECT_TRUE(controller->isPlaylist());
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().first());
    ASSERT_TRUE(controller->audioPlayer());
    EXPECT_EQ(controller->audioPlayer()->url(), a_);
    EXPECT_FALSE(controller->audioPlayer()->playing());

    // The table shows the live list through the duration transformer.
    const MediaItemsModel* model = controller->mediaItemsArrayController;
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, MediaItemsModel::TitleColumn).data(), "Mine");
    EXPECT_EQ(model->index(0, MediaItemsModel::ArtistColumn).data(), "Me");
    EXPECT_EQ(model->index(1, MediaItemsModel::TitleColumn).data(), "Tone B");
    EXPECT_EQ(model->index(1, MediaItemsModel::DurationColumn).data(), "00:01");
    EXPECT_FALSE(controller->dropPlaceholder()->isVisibleTo(controller->playlistScrollView));

    // Opened by the controller itself, at least 192 high; the window opens at that size (one
    // that grows in its first moments on screen races the window manager's placing of it).
    ASSERT_TRUE(paneSettled(controller, PlayerViewController::shownPlayerHeight));
    EXPECT_EQ(controller->playlistScrollViewHeightConstraint()->constant(), PlayerViewController::minimumPlaylistHeight);
    EXPECT_TRUE(runUntil([&] { return controller->playlistScrollView->height() >= 192; }));
    QWindow* shown = controller->viewWindow()->windowHandle();
    ASSERT_TRUE(firstShown.heights.contains(shown));
    EXPECT_EQ(firstShown.heights.value(shown), controller->viewWindow()->height());

    // The playlist button hides it again and remembers the height.
    auto* window = controller->viewWindow();
    ASSERT_EQ(window->titlebarAccessoryViewControllers().size(), 1);
    auto* button = window->titlebarAccessoryViewControllers().first()->view()->findChild<QAbstractButton*>();
    ASSERT_TRUE(button);
    button->click();
    ASSERT_TRUE(paneSettled(controller, PlayerViewController::hiddenPlayerHeight));
    EXPECT_EQ(controller->playlistScrollViewHeightConstraint()->relation(), platform::LayoutConstraint::Relation::Equal);
    EXPECT_EQ(controller->playlistScrollViewHeightConstraint()->constant(), 0);
    EXPECT_GE(controller->lastPlaylistScrollViewHeight, 192);
}

TEST_F(PlayerWindow, ASingleItemKeepsThePaneClosed)
{
    for (const QString& path : {playlist({a_}), a_}) {
        SCOPED_TRACE(path.toStdString());
        PlayerViewController* controller = controllerOf(open(path));
        ASSERT_TRUE(controller);
        ASSERT_TRUE(controller->audioPlayer());
        EXPECT_FALSE(controller->isPlaylist());
        EXPECT_FALSE(controller->canPlayNext());
        EXPECT_FALSE(controller->canPlayPrevious());
        testing_support::runFor(400ms); // longer than the pane's animation
        EXPECT_EQ(controller->playerViewHeightConstraint->constant(), PlayerViewController::hiddenPlayerHeight);
        EXPECT_EQ(controller->playlistScrollViewHeightConstraint()->constant(), 0);
        // Previous restarts the one item; next does nothing.
        const auto player = controller->audioPlayer();
        controller->playNextSong();
        EXPECT_EQ(controller->audioPlayer(), player);
        controller->playPreviousSong();
        EXPECT_NE(controller->audioPlayer(), player);
        EXPECT_TRUE(controller->audioPlayer()->playing());
    }
}

TEST_F(PlayerWindow, AnEmptyPlaylistHasNothingToPlay)
{
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    PlayerViewController* controller = controllerOf(open(playlist({QStringLiteral("# nothing")})));
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->mediaItems().isEmpty());
    EXPECT_FALSE(controller->currentMediaItem());
    EXPECT_FALSE(controller->audioPlayer());
    EXPECT_TRUE(controller->dropPlaceholder()->isVisibleTo(controller->playlistScrollView));
    for (auto action : {&PlayerViewController::togglePlayPause, &PlayerViewController::playNextSong,
                        &PlayerViewController::playPreviousSong, &PlayerViewController::rewind,
                        &PlayerViewController::skipBack, &PlayerViewController::tableViewDoubleClick})
        (controller->*action)(nullptr);
    EXPECT_FALSE(controller->audioPlayer());
    controller->updateTimeDisplay();
    EXPECT_TRUE(runUntil([&] {
        return controller->timeElapsedLabel->text() == "00:00" && controller->timeRemainingLabel->text() == "00:00";
    }));

    // Restoring needs a player: nothing is restored, nothing starts.
    auto* windowController = qobject_cast<DocumentWindowController*>(controller->windowController());
    windowController->restoreState(platform::StateCoder({{RestorableStateKeys::lastCurrentTime, 5.0}}));
    testing_support::runFor(300ms);
    EXPECT_FALSE(controller->audioPlayer());
}

// What the window shows of a current item without a player: Play and the position
// disabled, no times at all.
::testing::AssertionResult showsNoPlayer(PlayerViewController* controller)
{
    if (controller->audioPlayer())
        return ::testing::AssertionFailure() << "a player for " << controller->audioPlayer()->url().toStdString();
    if (controller->playPauseButton->isEnabled() || controller->timeSlider->isEnabled())
        return ::testing::AssertionFailure() << "the transport is enabled";
    const bool blank = runUntil([&] {
        return controller->timeElapsedLabel->text().isEmpty() && controller->timeRemainingLabel->text().isEmpty();
    });
    if (!blank)
        return ::testing::AssertionFailure() << "the times show " << controller->timeElapsedLabel->text().toStdString()
                                             << " " << controller->timeRemainingLabel->text().toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(PlayerWindow, AnEntryThatCannotPlayIsDimmedAndLeavesTheWindowWithoutAPlayer)
{
    const QString pipe = dir_.filePath(QStringLiteral("pipe.flac"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    PlayerViewController* controller =
        controllerOf(open(playlist({dir_.filePath(QStringLiteral("missing.flac")), pipe, dir_.path(), a_})));
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->mediaItems().size(), 4);
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().first());
    EXPECT_TRUE(showsNoPlayer(controller));
    controller->togglePlayPause();
    EXPECT_FALSE(controller->audioPlayer());

    // Each row that cannot play says why; the playable one says nothing.
    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView.data());
    ASSERT_TRUE(table);
    const QString missing = QString::fromLatin1(MediaTableView::missingFileText);
    const QString noAudio = QString::fromLatin1(MediaTableView::noPlayableAudioText);
    EXPECT_EQ(table->unplayableReason(0), missing);
    EXPECT_EQ(table->unplayableReason(1), noAudio);
    EXPECT_EQ(table->unplayableReason(2), noAudio);
    EXPECT_EQ(table->unplayableReason(3), QString());

    // Next skips the rows that cannot play; with no other that does, it starts the one again.
    controller->playNextSong();
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().last());
    ASSERT_TRUE(controller->audioPlayer());
    EXPECT_TRUE(controller->audioPlayer()->playing());
    EXPECT_TRUE(controller->playPauseButton->isEnabled());
    const std::weak_ptr<AudioPlayer> previous = controller->audioPlayer();
    controller->playNextSong();
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().last());
    ASSERT_TRUE(controller->audioPlayer());
    EXPECT_NE(controller->audioPlayer(), previous.lock());
    EXPECT_TRUE(controller->audioPlayer()->playing());

    // Double-clicked, a row that cannot play still leaves the window without a player:
    // the track that played goes quiet, with its name.
    controller->playlistTableView->selectRow(0);
    controller->tableViewDoubleClick();
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().first());
    EXPECT_TRUE(showsNoPlayer(controller));
    EXPECT_TRUE(runUntil([&] { return !controller->mediaItems().last()->playing(); }));
    EXPECT_TRUE(runUntil([&] { return controller->playPauseButton->buttonState() == PlayButtonState::play; }));
    EXPECT_TRUE(controller->canPlayNext()) << "the user can go on";

    // A file that opens but cannot be played keeps the player's own reason.
    const QString copy = dir_.filePath(QStringLiteral("protected.m4a"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("protected.m4a")), copy));
    PlayerViewController* guarded = controllerOf(open(playlist({copy, a_}, QStringLiteral("guarded.m3u"))));
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(showsNoPlayer(guarded));
    EXPECT_EQ(guarded->unplayableReason(*guarded->mediaItems().first()),
              QStringLiteral("File includes DRM-protected content"));
}


// A first entry whose file does not answer (held, or a named pipe nobody writes to) opens
// at once: the window shows and answers, another entry plays, the pipe's row is dimmed; the
// held file plays once it is let go.
TEST_F(PlayerWindow, AFileThatDoesNotAnswerNeverBlocksTheWindow)
{
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    const QString held = dir_.filePath(QStringLiteral("held.flac"));
    ASSERT_TRUE(QFile::copy(a_, held));
    const QString pipe = dir_.filePath(QStringLiteral("pipe.flac"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    HeldFile holder(held);
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";
    useTheProgramsWaits();

    QElapsedTimer clock;
    clock.start();
    PlayerViewController* controller = controllerOf(open(playlist({held, pipe, b_})));
    ASSERT_TRUE(controller);
    EXPECT_LT(clock.elapsed(), 8000) << "the window waited for the file";
    EXPECT_TRUE(controller->viewWindow()->isVisible());
    EXPECT_TRUE(eventLoopAnswers(5s));
    EXPECT_TRUE(controller->isOpeningPlayer());
    EXPECT_FALSE(controller->audioPlayer());
    testing_support::runFor(300ms); // past the automatic start
    EXPECT_FALSE(controller->audioPlayer());

    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView.data());
    ASSERT_TRUE(table);
    EXPECT_TRUE(runUntil([&] { return !table->unplayableReason(1).isEmpty(); }, 2s));
    EXPECT_EQ(table->unplayableReason(0), QString()) << "not known yet";

    // Another entry plays meanwhile; the held file's late answer counts for nothing then.
    controller->playWithMediaItem(controller->mediaItems()[2].get());
    ASSERT_TRUE(runUntil([&] { return bool(controller->audioPlayer()); }, 10s));
    EXPECT_EQ(controller->audioPlayer()->url(), b_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    EXPECT_FALSE(controller->isOpeningPlayer());
    holder.release();
    testing_support::runFor(300ms);
    EXPECT_EQ(controller->audioPlayer()->url(), b_);

    // A held file opened on its own shows its window at once and plays when let go.
    HeldFile again(held);
    ASSERT_TRUE(again.held());
    clock.restart();
    PlayerViewController* single = controllerOf(open(held));
    ASSERT_TRUE(single);
    EXPECT_LT(clock.elapsed(), 8000) << "the window waited for the file";
    EXPECT_TRUE(eventLoopAnswers(5s));
    EXPECT_FALSE(single->audioPlayer());
    // Its restored state waits for the player too.
    qobject_cast<DocumentWindowController*>(single->windowController())
        ->restoreState(platform::StateCoder(
            {{RestorableStateKeys::lastCurrentTime, 1.0}, {RestorableStateKeys::volume, 0.25f}}));
    again.release();
    ASSERT_TRUE(runUntil([&] { return bool(single->audioPlayer()); }, 10s));
    EXPECT_TRUE(runUntil([&] { return single->audioPlayer()->playing(); })) << "the automatic start waited for the player";
    EXPECT_FLOAT_EQ(single->audioPlayer()->volume(), 0.25f);
    EXPECT_GE(single->audioPlayer()->currentTime(), 1.0);
    EXPECT_FALSE(controller->audioPlayer()->playing()) << "one window plays at a time";
}

// A file still opening shows no times, not a length of nothing, from the window's first
// frame; they come once it is open, the row keeping its place.
TEST_F(PlayerWindow, NoTimesShowUntilTheLengthIsKnown)
{
    const QString held = dir_.filePath(QStringLiteral("held.flac"));
    ASSERT_TRUE(QFile::copy(a_, held));
    HeldFile holder(held);
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";
    useTheProgramsWaits();
    PlayerViewController* controller = controllerOf(open(held));
    ASSERT_TRUE(controller);
    const auto times = [&] {
        return controller->timeElapsedLabel->text() + u'|' + controller->timeRemainingLabel->text();
    };
    EXPECT_EQ(times(), QStringLiteral("|")) << "as the window is first shown";
    EXPECT_TRUE(eventLoopAnswers(5s));
    ASSERT_TRUE(controller->isOpeningPlayer());
    EXPECT_EQ(times(), QStringLiteral("|")) << "while the file opens";
    const QRect elapsedPlace = controller->timeElapsedLabel->geometry();
    const QRect remainingPlace = controller->timeRemainingLabel->geometry();
    const QRect sliderPlace = controller->timeSlider->geometry();

    holder.release();
    ASSERT_TRUE(runUntil([&] { return bool(controller->audioPlayer()); }, 10s));
    const QString length = formattedTime(-controller->audioPlayer()->duration());
    EXPECT_TRUE(runUntil([&] { return times() == QStringLiteral("00:00|") + length; })) << times().toStdString();
    EXPECT_EQ(controller->timeElapsedLabel->geometry(), elapsedPlace);
    EXPECT_EQ(controller->timeRemainingLabel->geometry(), remainingPlace);
    EXPECT_EQ(controller->timeSlider->geometry(), sliderPlace);
}

// A file that is not there answers at once: however long the machine takes over others, it
// gets its error, never a window (no wait at all stands for a machine too loaded to answer
// within the program's).
TEST_F(PlayerWindow, AMissingFileOpenedAloneNeverGetsAWindow)
{
    PlayerViewController::openingWait = 0ms;
    const QString missing = dir_.filePath(QStringLiteral("gone.flac"));
    for (const bool atLaunch : {false, true}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "later");
        std::optional<player_testing::DecodingLibrariesLoading> loading;
        if (atLaunch)
            loading.emplace();
        bool answered = false;
        const platform::Error* failure = nullptr;
        platform::Error kept;
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(missing), false, [&](platform::Document* document, bool, const platform::Error* error) {
                answered = true;
                EXPECT_FALSE(document);
                if (error) {
                    kept = *error;
                    failure = &kept;
                }
            });
        ASSERT_TRUE(runUntil([&] { return answered; }, 10s));
        EXPECT_TRUE(failure);
        EXPECT_TRUE(platform::DocumentController::shared().documents().isEmpty());
    }
}

// While the decoding libraries load (at launch), a file's window shows at once, with the
// file's name for its title and no player yet; the player, the tags, the restored state and
// the automatic start come once the file answers. A playlist's window shows without them too.
TEST_F(PlayerWindow, AtLaunchTheWindowShowsBeforeItsFileIsRead)
{
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    const QString path = dir_.filePath(QStringLiteral("a.flac"));
    ASSERT_TRUE(QFile::copy(a_, path));
    player_testing::DecodingLibrariesLoading loading;
    // Held while the window is looked at: the file's opening, on a thread of its own, may
    // otherwise be done before the window asks whether it is (two busy cores).
    HeldFile holder(path);
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";

    Document* document = open(path);
    PlayerViewController* controller = controllerOf(document);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->viewWindow()->isVisible());
    EXPECT_EQ(controller->viewWindow()->windowTitle(), "a.flac");
    EXPECT_FALSE(controller->audioPlayer());
    EXPECT_TRUE(controller->isOpeningPlayer());
    ASSERT_EQ(controller->mediaItems().size(), 1);
    EXPECT_EQ(controller->mediaItems().first()->title(), "a");
    qobject_cast<DocumentWindowController*>(controller->windowController())
        ->restoreState(platform::StateCoder({{RestorableStateKeys::volume, 0.25f}, {RestorableStateKeys::loop, true}}));
    holder.release();

    ASSERT_TRUE(runUntil([&] { return bool(controller->audioPlayer()); }, 60s));
    EXPECT_EQ(controller->audioPlayer()->url(), path);
    EXPECT_TRUE(runUntil([&] { return controller->audioPlayer()->playing(); })) << "the automatic start waited";
    EXPECT_FLOAT_EQ(controller->audioPlayer()->volume(), 0.25f);
    EXPECT_TRUE(controller->audioPlayer()->loop());
    EXPECT_TRUE(runUntil([&] { return controller->viewWindow()->windowTitle() == "Tone A"; }));
    EXPECT_TRUE(runUntil([&] { return controller->mediaItems().first()->title() == "Tone A"; }, 60s));

    const QString first = dir_.filePath(QStringLiteral("b.flac"));
    ASSERT_TRUE(QFile::copy(b_, first));
    HeldFile firstHolder(first);
    ASSERT_TRUE(firstHolder.held());
    PlayerViewController* list = controllerOf(open(playlist({first, a_})));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->viewWindow()->isVisible());
    EXPECT_FALSE(list->audioPlayer());
    EXPECT_TRUE(list->isOpeningPlayer());
    firstHolder.release();
    ASSERT_TRUE(runUntil([&] { return bool(list->audioPlayer()); }, 60s));
    EXPECT_EQ(list->audioPlayer()->url(), first);
    EXPECT_TRUE(runUntil([&] { return list->mediaItems().first()->title() == "Tone B"; }, 60s));
}

// A short drop holding a file that does not answer is taken at once: the rows come as the
// files answer, in the drop's order, and one undo takes them all away.
TEST_F(PlayerWindow, ADropWithAFileThatDoesNotAnswerNeverBlocksTheWindow)
{
    const QString held = dir_.filePath(QStringLiteral("held.flac"));
    const QString after = dir_.filePath(QStringLiteral("after.flac"));
    ASSERT_TRUE(QFile::copy(a_, held) && QFile::copy(a_, after));
    PlayerViewController* controller = controllerOf(open(playlist({a_})));
    ASSERT_TRUE(controller);
    const auto before = controller->mediaItems();
    HeldFile holder(held);
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";
    useTheProgramsWaits();

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(b_), QUrl::fromLocalFile(held), QUrl::fromLocalFile(after)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(controller->acceptDrop(&files, 0));
    EXPECT_LT(clock.elapsed(), 5000) << "the drop waited for the file";
    EXPECT_TRUE(eventLoopAnswers(5s));
    const auto urls = [&] {
        QList<QUrl> listed;
        for (const auto& item : controller->mediaItems())
            listed.append(item->asset().url());
        return listed;
    };
    ASSERT_TRUE(runUntil([&] { return controller->mediaItems().size() == 2; }, 10s));
    EXPECT_EQ(urls(), (QList{QUrl::fromLocalFile(b_), QUrl::fromLocalFile(a_)})) << "nothing passes the held file";

    holder.release();
    ASSERT_TRUE(runUntil([&] { return controller->mediaItems().size() == 4; }, 60s));
    EXPECT_EQ(urls(), (QList{QUrl::fromLocalFile(b_), QUrl::fromLocalFile(held), QUrl::fromLocalFile(after),
                             QUrl::fromLocalFile(a_)}));
    controller->document()->undoManager()->undo();
    EXPECT_EQ(controller->mediaItems(), before);
}

// Saving or closing a playlist whose entries do not answer never waits for them: such an
// entry is written by its line and the names it was listed with, never by the stand-ins its
// row shows meanwhile.
TEST_F(PlayerWindow, SavingOrClosingAPlaylistNeverWaitsForAFileThatDoesNotAnswer)
{
    const QString named = dir_.filePath(QStringLiteral("named.flac"));
    const QString unnamed = dir_.filePath(QStringLiteral("unnamed.flac"));
    ASSERT_TRUE(QFile::copy(a_, named) && QFile::copy(a_, unnamed));
    HeldFile holdsNamed(named);
    HeldFile holdsUnnamed(unnamed);
    if (!holdsNamed.held() || !holdsUnnamed.held())
        GTEST_SKIP() << "no file leases here";
    useTheProgramsWaits();
    Document* document = open(playlist({b_, QStringLiteral("#EXTINF:3,Listed Title - Listed Artist"), named, unnamed}));
    ASSERT_TRUE(document && controllerOf(document));
    ASSERT_TRUE(runUntil([&] { return !controllerOf(document)->mediaItems().first()->probePending(); }, 10s));
    ASSERT_TRUE(document->isReadingMediaItems());

    QElapsedTimer clock;
    clock.start();
    const auto saved = document->dataOfType(platform::DocumentController::playlistTypeName);
    EXPECT_LT(clock.elapsed(), 5000) << "the save waited for the files";
    ASSERT_TRUE(saved.has_value());
    const QStringList lines = QString::fromUtf8(*saved).split(u'\n');
    ASSERT_EQ(lines.size(), 8) << lines.join(u'|').toStdString();
    const auto& read = controllerOf(document)->mediaItems().first();
    EXPECT_TRUE(lines[1].endsWith(u',' + read->title() + QStringLiteral(" - ") + read->artist())) << "read: as now";
    EXPECT_EQ(lines.mid(2), (QStringList{b_, QStringLiteral("#EXTINF:-1,Listed Title - Listed Artist"), named,
                                         QStringLiteral("#EXTINF:-1,"), unnamed, QString()}));

    // The probes still read their files: the closing leaves them to end on their own.
    QPointer<Document> closing(document);
    clock.restart();
    document->close();
    ASSERT_TRUE(runUntil([&] { return !closing; }, 10s));
    // Far from both: a closing that waited would take the probes' 10 s at least.
    EXPECT_LT(clock.elapsed(), 5000) << "the closing waited for the files";
}

// An entry whose probe has not answered counts as one that plays: Next goes to it, and
// once its probe gives up on the file, on to the next entry that plays.
TEST_F(PlayerWindow, NextWaitsForAnEntryStillBeingReadThenMovesOn)
{
    const QString held = dir_.filePath(QStringLiteral("held.flac"));
    ASSERT_TRUE(QFile::copy(a_, held));
    HeldFile holder(held);
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";
    PlayerViewController* controller = controllerOf(open(playlist({a_, b_})));
    ASSERT_TRUE(controller);
    useTheProgramsWaits(); // else the held file's opening would hold the test
    const auto pending = platform::makeMainThreadShared<MediaItem>(QUrl::fromLocalFile(held), MediaItem::Unprobed{});
    controller->setMediaItems({controller->mediaItems()[0], pending, controller->mediaItems()[1]});

    controller->playNextSong();
    EXPECT_EQ(controller->currentMediaItem(), pending);
    EXPECT_TRUE(controller->isOpeningPlayer());
    EXPECT_FALSE(controller->audioPlayer());
    EXPECT_TRUE(eventLoopAnswers(5s));

    pending->giveUpProbe();
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[2]);
    // B may take longer than the program's wait on a loaded machine: then it comes later.
    ASSERT_TRUE(runUntil([&] { return bool(controller->audioPlayer()); }, 10s));
    EXPECT_EQ(controller->audioPlayer()->url(), b_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    holder.release();
}

// Next and Previous go to the nearest entry that plays, round the list; where none does,
// nothing changes. Rows: 'x' a missing file, a letter a track.
TEST_F(PlayerWindow, NextAndPreviousSkipEntriesThatCannotPlay)
{
    struct Step {
        bool next;
        int row;
    };
    struct Case {
        const char* rows;
        std::vector<Step> steps; // from the first row, current on opening
    };
    const std::vector<Case> cases = {
        {"xAB", {{true, 1}, {true, 2}, {false, 1}, {false, 2}}},
        {"AxB", {{true, 2}, {true, 0}, {false, 2}, {false, 0}}},
        {"ABx", {{true, 1}, {true, 0}, {false, 1}, {false, 0}}},
        {"AxxBxx", {{true, 3}, {true, 0}, {false, 3}}},
        {"xx", {{true, 0}, {false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        QStringList lines;
        for (const char* row = c.rows; *row; ++row)
            lines.append(*row == 'x' ? dir_.filePath(QStringLiteral("missing-%1.flac").arg(row - c.rows))
                                     : (*row == 'A' ? a_ : b_));
        PlayerViewController* controller =
            controllerOf(open(playlist(lines, QString::fromLatin1(c.rows) + QStringLiteral(".m3u"))));
        ASSERT_TRUE(controller);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.next ? "next" : "previous");
            if (step.next)
                controller->playNextSong();
            else
                controller->playPreviousSong();
            EXPECT_EQ(controller->mediaItems().indexOf(controller->currentMediaItem()), step.row);
            const bool plays = c.rows[step.row] != 'x';
            EXPECT_EQ(bool(controller->audioPlayer()), plays);
            if (plays && controller->audioPlayer()) {
                EXPECT_TRUE(controller->audioPlayer()->playing());
            }
        }
        controller->document()->close();
    }
}

TEST_F(PlayerWindow, TheEndOfATrackSkipsEntriesThatCannotPlay)
{
    // Missing files in the middle and at the end.
    PlayerViewController* controller = controllerOf(open(
        playlist({a_, dir_.filePath(QStringLiteral("gone.flac")), b_, dir_.filePath(QStringLiteral("gone-too.flac"))})));
    ASSERT_TRUE(controller);
    const auto items = controller->mediaItems();
    QList<MediaItem*> played;
    QObject::connect(controller, &PlayerViewController::audioPlayerChanged, controller, [&] {
        if (controller->audioPlayer())
            played.append(controller->currentMediaItem().get());
    });
    // A missing entry is never current for a moment that could sound.
    bool stoppedAtMissing = false;
    const auto reaches = [&](const std::shared_ptr<MediaItem>& item) {
        return [&, item] {
            const auto& current = controller->currentMediaItem();
            stoppedAtMissing = stoppedAtMissing || current == items[1] || current == items[3];
            return current == item;
        };
    };
    controller->togglePlayPause();
    ASSERT_TRUE(renderUntil(controller, reaches(items[2])));
    EXPECT_EQ(controller->audioPlayer()->url(), b_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    ASSERT_TRUE(renderUntil(controller, reaches(items[0])));
    EXPECT_EQ(controller->audioPlayer()->url(), a_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    EXPECT_EQ(played, (QList<MediaItem*>{items[2].get(), items[0].get()}));
    EXPECT_FALSE(stoppedAtMissing);
}

TEST_F(PlayerWindow, WhenNoEntryCanPlayAnyMoreTheEndOfATrackStops)
{
    const QString first = dir_.filePath(QStringLiteral("first.flac"));
    const QString second = dir_.filePath(QStringLiteral("second.flac"));
    ASSERT_TRUE(QFile::copy(a_, first) && QFile::copy(b_, second));
    PlayerViewController* controller = controllerOf(open(playlist({first, second})));
    ASSERT_TRUE(controller);
    controller->togglePlayPause();
    ASSERT_TRUE(controller->audioPlayer()->playing());
    // Both files go while the first plays (the player keeps its own open).
    ASSERT_TRUE(QFile::remove(first) && QFile::remove(second));
    ASSERT_TRUE(renderUntil(controller, [&] { return !controller->audioPlayer(); }));
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems().first()) << "back at the one that ended";
    EXPECT_TRUE(showsNoPlayer(controller));
    testing_support::runFor(300ms);
    EXPECT_FALSE(controller->audioPlayer()) << "nothing goes round";
    EXPECT_EQ(controller->unplayableReason(*controller->mediaItems()[1]), QString::fromLatin1(MediaTableView::missingFileText));
}

TEST_F(PlayerWindow, AtTheEndOfATrackTheDisplayShowsItsWholeLengthAndNothingLeft)
{
    PlayerViewController* controller = controllerOf(open(a_));
    ASSERT_TRUE(controller);
    const auto player = controller->audioPlayer();
    player->play();
    ASSERT_TRUE(renderUntil(controller, [&] { return !player->playing(); }));
    const QString length = formattedTime(player->duration());
    EXPECT_TRUE(runUntil([&] {
        return controller->timeElapsedLabel->text() == length && controller->timeRemainingLabel->text() == "00:00";
    })) << controller->timeElapsedLabel->text().toStdString() << " "
        << controller->timeRemainingLabel->text().toStdString();
    EXPECT_DOUBLE_EQ(controller->timeSlider->doubleValue(), player->duration());
}

TEST_F(PlayerWindow, TheEndOfATrackStartsTheNextAndWrapsToTheFirst)
{
    PlayerViewController* controller = controllerOf(open(playlist({a_, b_})));
    ASSERT_TRUE(controller);
    const auto items = controller->mediaItems();
    controller->togglePlayPause();
    ASSERT_TRUE(controller->audioPlayer()->playing());
    ASSERT_TRUE(renderUntil(controller, [&] { return controller->currentMediaItem() == items[1]; }));
    EXPECT_EQ(controller->audioPlayer()->url(), b_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    EXPECT_TRUE(runUntil([&] { return items[1]->playing() && !items[0]->playing(); }));
    EXPECT_TRUE(controller->updateUITimer());
    ASSERT_TRUE(renderUntil(controller, [&] { return controller->currentMediaItem() == items[0]; }));
    EXPECT_EQ(controller->audioPlayer()->url(), a_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
}

TEST_F(PlayerWindow, PlayInOneWindowPausesTheOthers)
{
    PlayerViewController* first = controllerOf(open(playlist({a_, b_}, QStringLiteral("one.m3u"))));
    PlayerViewController* second = controllerOf(open(playlist({b_, a_}, QStringLiteral("two.m3u"))));
    ASSERT_TRUE(first && second);
    first->togglePlayPause();
    ASSERT_TRUE(first->audioPlayer()->playing());
    // Every way of starting pauses the other windows: a row's play button too.
    second->playWithMediaItem(second->mediaItems()[1].get());
    EXPECT_FALSE(first->audioPlayer()->playing());
    EXPECT_TRUE(second->audioPlayer()->playing());
    first->playNextSong();
    EXPECT_TRUE(first->audioPlayer()->playing());
    EXPECT_FALSE(second->audioPlayer()->playing());
    first->togglePlayPause(); // pauses its own
    EXPECT_FALSE(first->audioPlayer()->playing());
    second->togglePlayPause();
    EXPECT_TRUE(second->audioPlayer()->playing());
    second->togglePlayPause(); // pauses its own
    EXPECT_FALSE(second->audioPlayer()->playing());
    second->togglePlayPause();
    EXPECT_TRUE(second->audioPlayer()->playing());
    EXPECT_FALSE(first->audioPlayer()->playing());
    // The button's shape follows on the next turn.
    EXPECT_TRUE(runUntil([&] {
        return second->playPauseButton->buttonState() == PlayButtonState::pause &&
               first->playPauseButton->buttonState() == PlayButtonState::play && !first->updateUITimer();
    }));
}

TEST_F(PlayerWindow, DoubleClickLoadsTheRowAndPlaysOnlyWhenPlaying)
{
    PlayerViewController* controller = controllerOf(open(playlist({a_, b_, long_})));
    ASSERT_TRUE(controller);
    QTableView* table = controller->playlistTableView;
    const auto select = [&](int row) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->setCurrentIndex(table->model()->index(row, 0));
    };
    select(1);
    controller->tableViewDoubleClick(table);
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[1]);
    EXPECT_FALSE(controller->audioPlayer()->playing());
    controller->togglePlayPause();
    select(2);
    controller->tableViewDoubleClick(table);
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[2]);
    EXPECT_EQ(controller->audioPlayer()->url(), long_);
    EXPECT_TRUE(controller->audioPlayer()->playing());
    // Nothing selected: nothing changes.
    table->clearSelection();
    controller->tableViewDoubleClick(table);
    EXPECT_EQ(controller->currentMediaItem(), controller->mediaItems()[2]);
}

// While playing, the display ticks when a second or a pixel of the slider changes, not
// every tenth of a second; hidden or minimized it does not tick at all, and shown again it
// is up to date at once.
TEST_F(PlayerWindow, TheTimeDisplayTicksForWhatItShowsAndOnlyWhileTheWindowShows)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    const auto& player = controller->audioPlayer();
    ASSERT_TRUE(player->engine()->manualRenderingOutput());
    QWidget* window = controller->timeSlider->window();
    const auto ticking = [&] { return controller->updateUITimer() && controller->updateUITimer()->isActive(); };
    // Renders about as fast as a device would play, until done.
    const auto playUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer sinceRender;
        sinceRender.start();
        return runUntil(
            [&] {
                if (sinceRender.elapsed() >= 100) {
                    platform::PCMBuffer buffer(player->engine()->outputFormat(), 2205);
                    player->engine()->manualRenderingOutput()->render(buffer, 2205);
                    sinceRender.restart();
                }
                return done();
            },
            60s);
    };
    // Two minutes over a slider narrower than 800 pixels: more than 0.15 s a pixel.
    ASSERT_LT(controller->timeSlider->width(), 800);
    player->play();
    ASSERT_TRUE(runUntil(ticking));
    EXPECT_TRUE(playUntil([&] { return ticking() && controller->updateUITimer()->interval() > 150; }))
        << (ticking() ? controller->updateUITimer()->interval() : -1);
    // The labels go on counting every second.
    for (const double second : {1.0, 2.0}) {
        ASSERT_TRUE(playUntil([&] { return player->currentTime() >= second; }));
        EXPECT_TRUE(runUntil([&] { return controller->timeElapsedLabel->text() == formattedTime(second); }, 10s))
            << controller->timeElapsedLabel->text().toStdString();
    }

    struct Step {
        const char* name;
        std::function<void()> act;
        bool ticks;
    };
    const Step steps[] = {
        {"minimized", [&] { window->showMinimized(); }, false},
        {"brought back", [&] { window->showNormal(); }, true},
        {"hidden", [&] { window->hide(); }, false},
        {"shown", [&] { window->show(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_TRUE(runUntil([&] { return ticking() == step.ticks; }));
    }
    // Shown again after a while away, it shows where the player is.
    window->hide();
    ASSERT_TRUE(runUntil([&] { return !ticking(); }));
    player->seek(60);
    player->play();
    ASSERT_TRUE(runUntil([&] { return controller->updateUITimer() && !ticking(); }));
    window->show();
    EXPECT_TRUE(runUntil([&] { return controller->timeElapsedLabel->text() == formattedTime(60); }, 10s))
        << controller->timeElapsedLabel->text().toStdString();
    player->pause();
    EXPECT_TRUE(runUntil([&] { return !controller->updateUITimer(); }));
}

TEST_F(PlayerWindow, RewindAndSkipBack)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    const auto& player = controller->audioPlayer();
    EXPECT_NEAR(controller->timeSlider->maxValue(), 120, 0.5);

    player->seek(50);
    player->play();
    controller->rewind();
    EXPECT_TRUE(player->playing());
    EXPECT_NEAR(player->currentTime(), 0, 0.05);

    player->pause();
    controller->rewind();
    EXPECT_FALSE(player->playing());
    EXPECT_NEAR(player->currentTime(), 0, 0.05);

    // Ten seconds back from where the slider stands, never before the start.
    for (const auto& [from, to] : {std::pair{4.0, 0.0}, std::pair{64.0, 54.0}}) {
        player->seek(from);
        controller->updateTimeDisplay();
        ASSERT_TRUE(runUntil([&] { return std::abs(controller->timeSlider->doubleValue() - from) < 0.05; }));
        controller->skipBack();
        EXPECT_NEAR(player->currentTime(), to, 0.05);
        EXPECT_FALSE(player->playing());
    }
    EXPECT_TRUE(runUntil([&] {
        return controller->timeElapsedLabel->text() == "00:54" && controller->timeRemainingLabel->text() == "-01:06";
    }));
}

TEST_F(PlayerWindow, RestoresPositionVolumeAndLoop)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    auto* windowController = qobject_cast<DocumentWindowController*>(controller->windowController());
    ASSERT_TRUE(windowController);
    const auto& player = controller->audioPlayer();

    player->seek(95.5);
    player->setVolume(0.3f);
    player->setLoop(true);
    platform::StateCoder saved;
    windowController->encodeRestorableState(saved);
    EXPECT_EQ(saved.decodeDouble(RestorableStateKeys::lastCurrentTime), 95.5);
    EXPECT_EQ(saved.decodeFloat(RestorableStateKeys::volume), 0.3f);
    EXPECT_EQ(saved.decodeBool(RestorableStateKeys::loop), true);
    windowController->close();
    testing_support::runFor(100ms);

    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    windowController = qobject_cast<DocumentWindowController*>(controller->windowController());
    const auto& restored = controller->audioPlayer();
    windowController->restoreState(saved);
    EXPECT_FALSE(restored->playing());
    EXPECT_NEAR(restored->currentTime(), 95.5, 0.05);
    EXPECT_FLOAT_EQ(restored->volume(), 0.3f);
    EXPECT_TRUE(restored->loop());
    EXPECT_TRUE(runUntil([&] { return restored->playing(); }));
    EXPECT_TRUE(runUntil([&] { return controller->timeElapsedLabel->text().startsWith("01:3"); }));

    // Values of another kind are skipped; the others still count.
    restored->pause();
    windowController->restoreState(platform::StateCoder(
        {{RestorableStateKeys::lastCurrentTime, QStringLiteral("soon")}, {RestorableStateKeys::volume, 0.5f}}));
    EXPECT_FLOAT_EQ(restored->volume(), 0.5f);
    EXPECT_TRUE(restored->loop());

    // A stored volume out of range is brought within 0 to 1; one that is no number is skipped.
    const struct {
        double stored;
        float expected;
    } volumes[] = {{-1, 0}, {9.2e18, 1}, {std::numeric_limits<double>::infinity(), 0.5f},
                   {-std::numeric_limits<double>::infinity(), 0.5f}, {std::nan(""), 0.5f}};
    for (const auto& v : volumes) {
        restored->setVolume(0.5f);
        windowController->restoreState(platform::StateCoder({{RestorableStateKeys::volume, v.stored}}));
        EXPECT_FLOAT_EQ(restored->volume(), v.expected) << v.stored;
    }
}

TEST_F(PlayerWindow, OfTheWindowsRestoredTogetherOnlyTheFrontOneStarts)
{
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    // Back to front, as restoring opens them: each opens, then gets its state.
    QList<PlayerViewController*> controllers;
    QList<std::shared_ptr<QSignalSpy>> starts;
    for (const char* name : {"back.m3u", "middle.m3u", "front.m3u"}) {
        PlayerViewController* controller = controllerOf(open(playlist({long_, a_}, QString::fromLatin1(name))));
        ASSERT_TRUE(controller);
        starts.append(std::make_shared<QSignalSpy>(controller->audioPlayer().get(), &AudioPlayer::playingChanged));
        qobject_cast<DocumentWindowController*>(controller->windowController())
            ->restoreState(platform::StateCoder({{RestorableStateKeys::lastCurrentTime, 5.0}}));
        controllers.append(controller);
    }
    ASSERT_TRUE(runUntil([&] { return controllers.last()->audioPlayer()->playing(); }));
    testing_support::runFor(300ms);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(controllers[i]->audioPlayer()->playing());
        EXPECT_EQ(starts[i]->count(), 0) << "it never started, not even for a moment";
    }
    EXPECT_EQ(starts.last()->count(), 1) << "started once, not once for opening and again for restoring";

    // A front window with nothing to play takes the start from the others: none plays.
    controllers.last()->audioPlayer()->pause();
    PlayerViewController* behind = controllerOf(open(playlist({a_, b_}, QStringLiteral("behind.m3u"))));
    PlayerViewController* empty = controllerOf(open(playlist({}, QStringLiteral("empty.m3u"))));
    ASSERT_TRUE(behind && empty);
    testing_support::runFor(300ms);
    EXPECT_FALSE(behind->audioPlayer()->playing());
}

TEST_F(PlayerWindow, ARelaunchStartsOnlyTheLastWindowItRestores)
{
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    for (const char* name : {"one.m3u", "two.m3u", "three.m3u"})
        ASSERT_TRUE(controllerOf(open(playlist({long_, a_}, QString::fromLatin1(name)))));
    platform::windowRestoration::saveNow();
    closeAll();

    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, true);
    platform::windowRestoration::restoreAll();
    qunsetenv("XDG_STATE_HOME");
    QList<PlayerViewController*> restored;
    QList<std::shared_ptr<QSignalSpy>> starts;
    for (platform::Document* document : platform::DocumentController::shared().documents()) {
        PlayerViewController* controller = controllerOf(qobject_cast<Document*>(document));
        ASSERT_TRUE(controller && controller->audioPlayer());
        restored.append(controller);
        starts.append(std::make_shared<QSignalSpy>(controller->audioPlayer().get(), &AudioPlayer::playingChanged));
    }
    ASSERT_EQ(restored.size(), 3);
    ASSERT_TRUE(runUntil([&] { return restored.last()->audioPlayer()->playing(); }));
    testing_support::runFor(300ms);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(starts[i]->count(), 0) << "window " << i << " started";
    EXPECT_TRUE(restored.last()->audioPlayer()->playing());
}

TEST_F(PlayerWindow, HoldingTheTimeSliderPausesAndReleasingSeeks)
{
    PlayerViewController* controller = controllerOf(open(long_));
    PlayerViewController* other = controllerOf(open(a_));
    ASSERT_TRUE(controller && other);
    const auto& player = controller->audioPlayer();
    player->play();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(TimeSliderNotifications::pressed, other->timeSlider.data());
    EXPECT_TRUE(player->playing());
    center.post(TimeSliderNotifications::pressed, controller->timeSlider.data());
    EXPECT_FALSE(player->playing());

    controller->timeSlider->setDoubleValue(60);
    other->timeSlider->setDoubleValue(1);
    center.post(TimeSliderNotifications::released, other->timeSlider->cell());
    EXPECT_FALSE(player->playing());
    center.post(TimeSliderNotifications::released, controller->timeSlider->cell());
    EXPECT_NEAR(player->currentTime(), 60, 0.05);
    EXPECT_TRUE(player->playing()); // it was playing when pressed
}

TEST_F(PlayerWindow, SavingWritesTheLiveListAndReopens)
{
    Document* document = open(playlist({a_, QStringLiteral("#EXTINF:1,Mine - Me"), b_}));
    PlayerViewController* controller = controllerOf(document);
    ASSERT_TRUE(controller);
    auto reordered = controller->mediaItems();
    std::reverse(reordered.begin(), reordered.end());
    controller->setMediaItems(reordered);

    const QString saved = dir_.filePath(QStringLiteral("saved.m3u"));
    ASSERT_TRUE(document->saveToURL(QUrl::fromLocalFile(saved), platform::DocumentController::playlistTypeName));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_EQ(QString::fromUtf8(written),
              QStringLiteral("#EXTM3U\n#EXTINF:1,Mine - Me\n%1\n#EXTINF:1,Tone A - Band A\n%2\n").arg(b_, a_));

    const auto anyFile = document->dataOfType(platform::DocumentController::anyFileTypeName);
    ASSERT_FALSE(anyFile);
    EXPECT_EQ(anyFile.error().recoverySuggestion(), Document::couldntSaveFileText);

    PlayerViewController* reopened = controllerOf(open(saved));
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->mediaItems().size(), 2);
    EXPECT_EQ(reopened->mediaItems()[0]->title(), "Mine");
    EXPECT_EQ(reopened->mediaItems()[1]->title(), "Tone A");

    // Without a window the list read is written; without any list nothing is.
    Document windowless;
    ASSERT_TRUE(windowless.readFromURL(QUrl::fromLocalFile(saved), QString()));
    EXPECT_EQ(windowless.dataOfType(platform::DocumentController::playlistTypeName), written);
    EXPECT_FALSE(Document().dataOfType(platform::DocumentController::playlistTypeName));
}

TEST_F(PlayerWindow, AFailedSaveKeepsTheStoredPlaylist)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString path = playlist({a_, b_});
    Document* document = open(path);
    ASSERT_TRUE(document);
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();
    controllerOf(document)->setMediaItems({});
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0555);
    EXPECT_FALSE(document->saveToURL(QUrl::fromLocalFile(path), platform::DocumentController::playlistTypeName));
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), stored);
}

TEST_F(PlayerWindow, ClosingTheWindowStopsItsPlayer)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    std::weak_ptr<AudioPlayer> player = controller->audioPlayer();
    player.lock()->play();
    controller->viewWindow()->close();
    EXPECT_TRUE(runUntil([&] {
        const auto p = player.lock();
        return !p || !p->playing();
    }));
}

// A touch bar like the window's, with one item left out or made of another kind.
platform::TouchBar* variantTouchBar(const QString& missing, const QString& otherKind = {})
{
    using Identifiers = TouchBarItemIdentifiers;
    auto* bar = new platform::TouchBar;
    const auto add = [&](platform::TouchBar* into, const QString& identifier, auto make) {
        if (identifier == missing)
            return;
        if (identifier == otherKind)
            into->addItem(new platform::CustomTouchBarItem(identifier, new QWidget));
        else
            into->addItem(make());
    };
    add(bar, Identifiers::playPauseItem,
        [] { return new platform::CustomTouchBarItem(Identifiers::playPauseItem, new QPushButton); });
    add(bar, Identifiers::timeElapsed,
        [] { return new platform::CustomTouchBarItem(Identifiers::timeElapsed, new QLabel); });
    add(bar, Identifiers::timeSlider, [] { return new platform::SliderTouchBarItem(Identifiers::timeSlider); });
    add(bar, Identifiers::timeRemaining,
        [] { return new platform::CustomTouchBarItem(Identifiers::timeRemaining, new QLabel); });
    platform::PopoverTouchBarItem* popover = nullptr;
    add(bar, Identifiers::volumePopover, [&] { return popover = new platform::PopoverTouchBarItem(Identifiers::volumePopover); });
    if (popover)
        add(popover->popoverTouchBar(), Identifiers::volumeSlider,
            [] { return new platform::SliderTouchBarItem(Identifiers::volumeSlider); });
    return bar;
}

TEST_F(PlayerWindow, TabVisitsEveryControlAndComesBackRound)
{
    platform::TouchBarPreference::shared().setShowTouchBar(true);
    PlayerViewController* controller = controllerOf(open(playlist({a_, long_, b_})));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(paneSettled(controller, PlayerViewController::shownPlayerHeight));
    controller->playNextSong(); // in the middle, with a previous and a next to go to
    ASSERT_TRUE(controller->audioPlayer());
    QWidget* window = controller->playlistTableView->window();
    window->activateWindow();
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == window; }));
    const auto named = [&](const char* name) { return window->findChild<QWidget*>(QString::fromLatin1(name)); };
    QWidget* volume = nullptr;
    for (auto* button : window->findChildren<QToolButton*>())
        if (button->accessibleName() == QStringLiteral("Volume") && button->isVisible())
            volume = button;
    const QList<QWidget*> expected = {named("skipBackButton"), named("previousButton"), controller->playPauseButton,
                                      named("nextButton"), controller->timeSlider, volume, controller->playlistTableView};
    ASSERT_FALSE(expected.contains(nullptr));

    QWidget* first = expected.first();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return first->hasFocus(); }));
    const QList<QWidget*> visited = testing_support::tabRound(first);
    ASSERT_FALSE(visited.isEmpty()) << "Tab got stuck or never came back round";
    for (QWidget* control : expected.mid(1))
        EXPECT_TRUE(visited.contains(control)) << "not visited: " << control->objectName().toStdString()
                                               << control->accessibleName().toStdString();
}

TEST_F(PlayerWindow, TheTouchBarShowsAndMovesThePosition)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    const auto& player = controller->audioPlayer();
    ASSERT_TRUE(controller->touchBarPlayPauseButton && controller->touchBarTimeElapsedLabel &&
                controller->touchBarTimeRemainingLabel && controller->touchBarTimeSlider &&
                controller->touchBarVolumeSlider);
    EXPECT_EQ(controller->touchBarTimeSlider->maxValue(), player->duration());
    EXPECT_EQ(controller->touchBarVolumeSlider->maxValue(), 1.0);

    // Both labels and the slider follow the display, hours and all.
    controller->updateTimeLabels(5, -(3725.0 - 5));
    EXPECT_EQ(controller->touchBarTimeElapsedLabel->text(), "00:05");
    EXPECT_EQ(controller->touchBarTimeRemainingLabel->text(), "-01:02:00");
    EXPECT_EQ(controller->timeRemainingLabel->text(), "-01:02:00");
    EXPECT_EQ(controller->touchBarTimeSlider->doubleValue(), 5);

    // Moving the bar's slider moves the window's slider and every label, but not the player.
    player->seek(10);
    controller->touchBarTimeSlider->setValue(platform::ValueSlider::steps * 90 / int(std::round(player->duration())));
    ASSERT_NEAR(controller->touchBarTimeSlider->doubleValue(), 90, 0.05);
    const QString remaining = formattedTime(-(player->duration() - controller->touchBarTimeSlider->doubleValue()));
    EXPECT_NEAR(controller->timeSlider->doubleValue(), 90, 0.05);
    for (QLabel* label : {controller->timeElapsedLabel.data(), controller->touchBarTimeElapsedLabel.data()})
        EXPECT_EQ(label->text(), "01:30");
    for (QLabel* label : {controller->timeRemainingLabel.data(), controller->touchBarTimeRemainingLabel.data()})
        EXPECT_EQ(label->text(), remaining);
    EXPECT_NEAR(player->currentTime(), 10, 0.05);

    // And the other way round.
    controller->timeSlider->setValue(platform::ValueSlider::steps / 4);
    EXPECT_NEAR(controller->touchBarTimeSlider->doubleValue(), player->duration() / 4, 0.05);
    EXPECT_EQ(controller->touchBarTimeElapsedLabel->text(), formattedTime(player->duration() / 4));
    EXPECT_NEAR(player->currentTime(), 10, 0.05);

    // While it plays, the bar counts with the window.
    player->play();
    ASSERT_TRUE(renderUntil(controller, [&] { return player->currentTime() > 11.2; }));
    EXPECT_TRUE(runUntil([&] {
        return controller->touchBarTimeElapsedLabel->text() == "00:11" && controller->timeElapsedLabel->text() == "00:11" &&
               std::abs(controller->touchBarTimeSlider->doubleValue() - controller->timeSlider->doubleValue()) < 1e-9;
    }));
}

TEST_F(PlayerWindow, TheTouchBarStripIsMadeWhenItIsFirstShown)
{
    PlayerViewController* controller = controllerOf(open(long_));
    ASSERT_TRUE(controller);
    auto* window = qobject_cast<platform::Window*>(controller->playlistTableView->window());
    ASSERT_TRUE(window && window->isVisible());
    auto* windowController = qobject_cast<DocumentWindowController*>(window->windowController());
    ASSERT_TRUE(windowController);
    EXPECT_FALSE(window->bottomStrip()) << "a strip made for a window that does not show it";

    // Switched on, the window's bar shows at its foot, its controls in it.
    platform::TouchBarPreference::shared().setShowTouchBar(true);
    auto* strip = qobject_cast<platform::TouchBarStrip*>(window->bottomStrip());
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->touchBar(), windowController->touchBar());
    EXPECT_TRUE(strip->isVisible());
    ASSERT_TRUE(controller->touchBarPlayPauseButton);
    EXPECT_TRUE(controller->touchBarPlayPauseButton->isVisible());
    EXPECT_EQ(controller->touchBarPlayPauseButton->window(), window);

    // The times have room for hours and a sign from the start: the slider between them
    // keeps its place as they count.
    for (QLabel* label : {controller->touchBarTimeElapsedLabel.data(), controller->touchBarTimeRemainingLabel.data()}) {
        ASSERT_TRUE(label);
        const int width = label->sizeHint().width();
        label->setText(QStringLiteral("-01:02:00"));
        EXPECT_EQ(label->sizeHint().width(), width);
        EXPECT_EQ(label->minimumSizeHint().width(), width);
    }
    // The volume's speaker is drawn in the bar's ink.
    auto* volume = qobject_cast<platform::PopoverTouchBarItem*>(
        windowController->touchBar()->itemForIdentifier(TouchBarItemIdentifiers::volumePopover));
    ASSERT_TRUE(volume);
    const QImage speaker = volume->collapsedRepresentationImage().pixmap(QSize(18, 18)).toImage();
    int inked = 0;
    for (int y = 0; y < speaker.height(); ++y)
        for (int x = 0; x < speaker.width(); ++x)
            inked += speaker.pixelColor(x, y).alpha() == 255 &&
                     speaker.pixelColor(x, y).rgb() == PlayerViewController::touchBarInk.rgb();
    EXPECT_GT(inked, 20);
    EXPECT_LT(inked, speaker.width() * speaker.height() / 2);

    // Off and on again, the same strip hides and shows.
    platform::TouchBarPreference::shared().setShowTouchBar(false);
    EXPECT_EQ(window->bottomStrip(), strip);
    EXPECT_FALSE(strip->isVisible());
    platform::TouchBarPreference::shared().setShowTouchBar(true);
    EXPECT_EQ(window->bottomStrip(), strip);
    EXPECT_TRUE(strip->isVisible());
}

TEST_F(PlayerWindow, TheTouchBarPlaysPausesAndSetsTheVolume)
{
    PlayerViewController* controller = controllerOf(open(playlist({long_, a_})));
    ASSERT_TRUE(controller);
    QAbstractButton* button = controller->touchBarPlayPauseButton;
    ASSERT_TRUE(button);
    const auto shows = [&](const char* image) {
        const QImage expected = PlayerViewController::touchBarImage(QString::fromLatin1(image)).pixmap(16).toImage();
        return button->icon().pixmap(16).toImage() == expected;
    };
    EXPECT_TRUE(shows("play"));
    button->click();
    EXPECT_TRUE(controller->audioPlayer()->playing());
    EXPECT_TRUE(runUntil([&] { return shows("pause"); }));
    button->click();
    EXPECT_FALSE(controller->audioPlayer()->playing());
    EXPECT_TRUE(runUntil([&] { return shows("play"); }));

    // The chosen volume reaches the player, which reports it back to the same value.
    platform::ValueSlider* volume = controller->touchBarVolumeSlider;
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->doubleValue(), 1.0);
    volume->setValue(platform::ValueSlider::steps * 3 / 10);
    EXPECT_FLOAT_EQ(controller->audioPlayer()->volume(), 0.3f);
    EXPECT_NEAR(volume->doubleValue(), 0.3, 1e-6);
    // Set elsewhere (restoring), the slider follows.
    controller->audioPlayer()->setVolume(0.75f);
    EXPECT_EQ(volume->doubleValue(), 0.75);

    // The next item's player keeps the volume and the bar's controls work on it, once.
    controller->playNextSong();
    EXPECT_EQ(controller->audioPlayer()->url(), a_);
    EXPECT_FLOAT_EQ(controller->audioPlayer()->volume(), 0.75f);
    EXPECT_EQ(controller->touchBarTimeSlider->maxValue(), controller->audioPlayer()->duration());
    volume->setValue(platform::ValueSlider::steps / 2);
    EXPECT_FLOAT_EQ(controller->audioPlayer()->volume(), 0.5f);
    ASSERT_TRUE(controller->audioPlayer()->playing());
    button->click(); // one connection: a second would start it again
    EXPECT_FALSE(controller->audioPlayer()->playing());
}

TEST_F(PlayerWindow, TheTouchBarTakesOnlyTheItemsItFinds)
{
    using Identifiers = TouchBarItemIdentifiers;
    struct Case {
        const char* name;
        QString missing, otherKind;
        bool play, elapsed, time, remaining, volume;
    };
    const Case cases[] = {
        {"complete", {}, {}, true, true, true, true, true},
        {"no volume popover", Identifiers::volumePopover, {}, false, false, false, false, false},
        {"volume popover of another kind", {}, Identifiers::volumePopover, false, false, false, false, false},
        {"no time slider", Identifiers::timeSlider, {}, false, false, false, false, false},
        {"no volume slider", Identifiers::volumeSlider, {}, true, true, true, true, false},
        {"no play button", Identifiers::playPauseItem, {}, false, true, true, true, true},
        {"play item of another kind", {}, Identifiers::playPauseItem, false, true, true, true, true},
        {"elapsed of another kind", {}, Identifiers::timeElapsed, true, false, true, true, true},
        {"no remaining", Identifiers::timeRemaining, {}, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DocumentWindowController> windowController(DocumentWindowController::instantiate());
        windowController->setTouchBar(variantTouchBar(c.missing, c.otherKind));
        auto* strip = qobject_cast<platform::TouchBarStrip*>(windowController->window()->bottomStrip());
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->touchBar(), windowController->touchBar());
        Document document;
        ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(long_), QString()));
        PlayerViewController* controller = windowController->playerViewController();
        controller->setRepresentedObject(&document);
        ASSERT_TRUE(controller->audioPlayer());
        EXPECT_EQ(bool(controller->touchBarPlayPauseButton), c.play);
        EXPECT_EQ(bool(controller->touchBarTimeElapsedLabel), c.elapsed);
        EXPECT_EQ(bool(controller->touchBarTimeSlider), c.time);
        EXPECT_EQ(bool(controller->touchBarTimeRemainingLabel), c.remaining);
        EXPECT_EQ(bool(controller->touchBarVolumeSlider), c.volume);

        // What is there works; what is missing is skipped.
        controller->updateTimeLabels(5, -115);
        if (c.elapsed) {
            EXPECT_EQ(controller->touchBarTimeElapsedLabel->text(), "00:05");
        }
        if (c.time) {
            EXPECT_EQ(controller->touchBarTimeSlider->doubleValue(), 5);
        }
        controller->audioPlayer()->setVolume(0.25f);
        if (c.volume) {
            EXPECT_EQ(controller->touchBarVolumeSlider->doubleValue(), 0.25);
        }
        controller->timeSlider->setValue(platform::ValueSlider::steps / 2);
        EXPECT_EQ(controller->timeElapsedLabel->text(), formattedTime(controller->timeSlider->doubleValue()));
    }
}

} // namespace
