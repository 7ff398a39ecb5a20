#include "documents/CustomPopoverSegue.h"
#include "documents/EditingScenes.h"
#include "documents/ExportPopupViewController.h"
#include "documents/ExportViewController.h"
#include "documents/PlayerControlling.h"
#include "engine/AppDefinitions.h"
#include "engine/AudioExporter.h"
#include "engine/AudioPlayer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/FileManager.h"
#include "platform/ui/Document.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::fixture;
using testing_support::runUntil;

namespace {

// A window's player controller as the export interface sees it; its export button anchors
// the popover the way the player window does.
class TestPlayerController : public platform::ViewController, public PlayerControlling {
public:
    // Set through usePlayer; the export interface reads it through audioPlayer().
    std::shared_ptr<AudioPlayer> player;
    QPushButton* exportButton = nullptr;

    const std::shared_ptr<AudioPlayer>& audioPlayer() const override { return player; }
    void playWithMediaItem(QObject*) override {}
    void deleteItem(QObject*) override {}

    // Only the export popover segue gets an anchor. It is the sender's rect within this view when
    // anchorRectForSender finds one; otherwise the segue keeps the anchor it was made with.
    void prepareForSegue(platform::Segue& segue, QObject* sender) override
    {
        auto* popover = qobject_cast<CustomPopoverSegue*>(&segue);
        if (segue.identifier() != SegueIdentifiers::showExportPopover || !popover)
            return;
        if (auto anchor = CustomPopoverSegue::anchorRectForSender(sender, view()))
            popover->setAnchorRect(*anchor);
    }

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->setMinimumSize(420, 240);
        exportButton = new QPushButton(QStringLiteral("Export"), view);
        exportButton->move(300, 40);
        return view;
    }
};

class TestDocument : public platform::Document {
public:
    std::expected<void, platform::Error> readFromURL(const QUrl&, const QString&) override { return {}; }
};

QString exportedCodec(const QString& path)
{
    // Runs ffprobe on the first audio stream and prints only the codec name, with no key or
    // section wrapper. A probe that does not finish within 60 seconds gives an empty string, which
    // fails the comparison.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), path});
    if (!probe.waitForFinished(60000))
        return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

class ExportInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::UserDefaults::standard().resetForTesting();
        // Exports land under this temporary home, whose Music folder exportedFiles scans.
        AudioExporter::setHomeDirectoryForTesting(home.path());
        // No music library on this machine unless a test says so.
        qputenv("MPD_HOST", home.filePath(QStringLiteral("no-library-socket")).toUtf8());
        // Reveals are recorded instead of performed, so tests can check which path would be shown.
        platform::setRevealInFileManagerHandlerForTesting([this](const QString& path) { revealed.append(path); });
        registerEditingScenes();
        document = new TestDocument;
        // The document and its window controller are linked both ways. TearDown deletes the window
        // controller first, then the document.
        windowController = new platform::WindowController;
        windowController->setDocument(document);
        document->addWindowController(windowController);
        controller = new TestPlayerController;
        windowController->window()->setContentViewController(controller);
        // Shown so the popover and the sheets have a visible window to attach to.
        windowController->window()->resize(500, 320);
        windowController->window()->show();
    }
    void TearDown() override
    {
        // The window hides before its controller and document are deleted. The test hooks are then
        // undone so later tests get the normal behavior.
        windowController->window()->hide();
        delete windowController;
        delete document;
        platform::setRevealInFileManagerHandlerForTesting({});
        AudioExporter::setHomeDirectoryForTesting({});
        qunsetenv("MPD_HOST");
    }

    void usePlayer(const QString& path)
    {
        // create fails on a file it cannot open; the assert then prints the error's recovery
        // suggestion.
        auto made = AudioPlayer::create(path);
        ASSERT_TRUE(made.has_value()) << made.error().recoverySuggestion().toStdString();
        controller->player = *made;
    }

    ExportPopupViewController* openPopover()
    {
        // performSegue presents from the export button. The newest presented controller is taken
        // as the popover; the result is nullptr when nothing is presented or the newest one has
        // another type.
        controller->performSegue(SegueIdentifiers::showExportPopover, controller->exportButton);
        const auto presented = controller->presentedViewControllers();
        return presented.isEmpty() ? nullptr : qobject_cast<ExportPopupViewController*>(presented.last());
    }

    ExportViewController* sheet() const
    {
        const auto presented = controller->presentedViewControllers();
        return presented.isEmpty() ? nullptr : qobject_cast<ExportViewController*>(presented.last());
    }

    QStringList exportedFiles() const
    {
        QStringList files;
        for (const QString& dir : QDir(home.filePath(QStringLiteral("Music"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& file : QDir(home.filePath(QStringLiteral("Music/") + dir)).entryList(QDir::Files))
                files.append(home.filePath(QStringLiteral("Music/") + dir + QLatin1Char('/') + file));
        return files;
    }

    QTemporaryDir home;
    QStringList revealed;
    TestDocument* document = nullptr;
    platform::WindowController* windowController = nullptr;
    TestPlayerController* controller = nullptr;
};

struct FormatCase {
    // -1 leaves the combo box without a current item, and that case is expected to export as ALAC,
    // like index 1.
    int selectedIndex; // -1: nothing selected
    const char* codec;
};

class ExportFormatTest : public ExportInterfaceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ExportFormatTest, PopoverPausesThePlayerAndTheSheetExportsInTheChosenFormat)
{
    usePlayer(fixture(QStringLiteral("export/stereo-3s.flac")));
    // Playback starts first, so the check after exportTrack shows that the export path paused it.
    controller->player->play();
    ExportPopupViewController* popover = openPopover();
    ASSERT_NE(popover, nullptr);
    ASSERT_EQ(popover->exportFormatPopup()->count(), 2);
    EXPECT_EQ(popover->exportFormatPopup()->itemText(0), QStringLiteral("AAC"));
    // setCurrentIndex(-1) clears the selection, giving the NothingSelected case.
    popover->exportFormatPopup()->setCurrentIndex(GetParam().selectedIndex);

    popover->exportTrack();
    EXPECT_FALSE(controller->player->playing());
    ExportViewController* export_ = sheet();
    ASSERT_NE(export_, nullptr) << "the sheet follows the popover";
    // A single presented controller means the popover was dismissed and the sheet took its place.
    EXPECT_EQ(controller->presentedViewControllers().size(), 1) << "the popover went away";
    ASSERT_TRUE(runUntil([&] { return export_->statusLabel()->text() == QStringLiteral("File exported successfully"); }, 120s))
        << export_->statusLabel()->text().toStdString();
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Done"));
    EXPECT_TRUE(export_->revealButton()->isEnabled());
    EXPECT_EQ(export_->progressIndicator()->value(), export_->progressIndicator()->maximum());
    ASSERT_TRUE(export_->outputPath().has_value());
    EXPECT_EQ(exportedCodec(*export_->outputPath()), QString::fromLatin1(GetParam().codec));

    // Without the music library the file is shown where it was written; Done closes the sheet.
    QTest::mouseClick(export_->revealButton(), Qt::LeftButton);
    // MPD_HOST points at a missing socket, so there is no library, and Reveal hands the written
    // path to the file manager.
    EXPECT_EQ(revealed, QStringList{*export_->outputPath()});
    QPointer<ExportViewController> closing(export_);
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportFormatTest,
                         ::testing::Values(FormatCase{0, "aac"}, FormatCase{1, "alac"}, FormatCase{-1, "alac"}),
                         [](const auto& info) {
                             // Names the instances NothingSelected, AAC and AppleLossless after
                             // the selected index.
                             return info.param.selectedIndex < 0 ? std::string("NothingSelected")
                                                                 : std::string(info.param.selectedIndex == 0 ? "AAC" : "AppleLossless");
                         });

// The popover is no dialog to Qt, which leaves Return to nobody there: it presses Export,
// the default button, wherever the keyboard is in the popover.
TEST_F(ExportInterfaceTest, ReturnInThePopoverPressesExport)
{
    usePlayer(fixture(QStringLiteral("export/stereo-3s.flac")));
    ExportPopupViewController* popover = openPopover();
    ASSERT_NE(popover, nullptr);
    // Return goes to the format combo box, not to the button, so this shows Export runs from
    // wherever the focus is in the popover.
    QTest::keyClick(popover->exportFormatPopup(), Qt::Key_Return);
    ExportViewController* export_ = sheet();
    ASSERT_NE(export_, nullptr) << "Return ran the export";
    EXPECT_EQ(controller->presentedViewControllers().size(), 1) << "the popover went away";
    ASSERT_TRUE(runUntil([&] { return export_->statusLabel()->text() == QStringLiteral("File exported successfully"); }, 120s))
        << export_->statusLabel()->text().toStdString();
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
}

TEST_F(ExportInterfaceTest, ProgressTextTruncatesThePercentage)
{
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    struct Case {
        float progress;
        const char* text;
    };
    // The percentage is truncated, not rounded: 0.426 gives 42, not 43. Values above 1 show as
    // they are, so 1.37 gives 137, and -0.001 truncates to 0.
    for (const Case& c : {Case{0.426f, "Exporting (42%)"}, Case{1.0f, "Exporting (100%)"}, Case{1.37f, "Exporting (137%)"},
                          Case{-0.001f, "Exporting (0%)"}, Case{0.0f, "Exporting (0%)"}}) {
        export_->exportProgress(c.progress);
        EXPECT_EQ(export_->statusLabel()->text(), QString::fromLatin1(c.text)) << c.progress;
    }
    // A container that states a zero duration gives no number; the sheet carries on.
    export_->exportProgress(std::nanf(""));
    EXPECT_EQ(export_->statusLabel()->text(), QStringLiteral("Exporting"));
    // After the NaN, a normal value drives both the text and the bar again: 0.5 sets the bar to
    // half its maximum.
    export_->exportProgress(0.5f);
    EXPECT_EQ(export_->progressIndicator()->value() * 2, export_->progressIndicator()->maximum());
}

TEST_F(ExportInterfaceTest, CancelledExportShowsCancelledAndLeavesNoFile)
{
    usePlayer(fixture(QStringLiteral("export/stereo-12s.flac")));
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(export_->revealButton()->isEnabled());
    // isOpeningFile turns false once the file is open and the export runs, so the Cancel click
    // below stops a running export.
    export_->startExport(controller->player, AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(runUntil([&] { return !export_->isOpeningFile(); }, 60s)) << "the export runs";
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return export_->statusLabel()->text() == QStringLiteral("Export cancelled"); }, 60s))
        << export_->statusLabel()->text().toStdString();
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Done"));
    // Cancelled partway, the bar stays below its maximum, Reveal stays off, and no output file is
    // left behind.
    EXPECT_LT(export_->progressIndicator()->value(), export_->progressIndicator()->maximum());
    EXPECT_FALSE(export_->revealButton()->isEnabled());
    EXPECT_TRUE(exportedFiles().isEmpty()) << exportedFiles().join(QLatin1Char(' ')).toStdString();
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
}

TEST_F(ExportInterfaceTest, EscapeCancelsTheExportAndOnlyDoneClosesTheSheet)
{
    usePlayer(fixture(QStringLiteral("export/stereo-12s.flac")));
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    export_->startExport(controller->player, AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(runUntil([&] { return !export_->isOpeningFile(); }, 60s)) << "the export runs";
    QWidget* sheet = export_->view()->window();
    // Escape during the export cancels it but keeps the sheet. A second Escape after the export
    // has ended does nothing, leaving Done as the only way out.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return export_->statusLabel()->text() == QStringLiteral("Export cancelled"); }, 60s))
        << export_->statusLabel()->text().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(controller->presentedViewControllers().size(), 1);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(controller->presentedViewControllers().size(), 1) << "Escape after the export leaves the sheet to Done";
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
}

TEST_F(ExportInterfaceTest, FailedExportKeepsTheLastProgressAndNoReveal)
{
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    export_->exportProgress(0.5f);
    // A failure after 50 percent keeps the last progress text, fills the bar and gives no output
    // path. Reveal therefore stays disabled, and clicking it records nothing.
    export_->exportFinished(nullptr, ExportError::failed);
    EXPECT_EQ(export_->statusLabel()->text(), QStringLiteral("Exporting (50%)"));
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(export_->progressIndicator()->value(), export_->progressIndicator()->maximum());
    EXPECT_FALSE(export_->revealButton()->isEnabled());
    EXPECT_FALSE(export_->outputPath().has_value());
    QTest::mouseClick(export_->revealButton(), Qt::LeftButton);
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(ExportInterfaceTest, SetupErrorIsPresentedOnTheDocumentWindowAndTheSheetStaysAsItAppeared)
{
    // The player's file goes away after opening: the exporter cannot open it.
    const QString copy = home.filePath(QStringLiteral("gone.flac"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), copy));
    usePlayer(copy);
    // Removing the copy after the player has opened it makes the exporter's own open fail.
    ASSERT_TRUE(QFile::remove(copy));
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    export_->startExport(controller->player, AudioExporter::aacFormat);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // Searching the document window's children checks that the alert is presented on that
        // window.
        alert = windowController->window()->findChild<QMessageBox*>(QStringLiteral("errorAlert"));
        return alert != nullptr;
    }, 60s));
    EXPECT_EQ(alert->text(), AudioExporter::couldntOpenFileText);
    EXPECT_EQ(alert->informativeText(), QDir::toNativeSeparators(copy)) << "the alert names the file";
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(export_->statusLabel()->text(), AudioExporter::couldntOpenFileText) << "the sheet tells why, too";
    // The sheet keeps its first state, Cancel with the bar at zero, and adds only the error text
    // to its status.
    EXPECT_EQ(export_->progressIndicator()->value(), 0);
    // With nothing to cancel, the button closes the sheet.
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());
}

// A row's file that does not answer (a stuck mount) never blocks the sheet: it shows and
// answers, says that it waits, Escape cancels and keeps it, Done closes it; the file's late
// answer starts nothing and leaves no file behind.
TEST_F(ExportInterfaceTest, AFileThatDoesNotAnswerNeverBlocksTheSheet)
{
    const QString held = home.filePath(QStringLiteral("held.flac"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), held));
    player_testing::HeldFile holder(held);
    // Without file lease support the file cannot be held, so the test is skipped.
    if (!holder.held())
        GTEST_SKIP() << "no file leases here";
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    QElapsedTimer clock;
    clock.start();
    // startExport with a URL returns without waiting for the file; the elapsed time and a
    // responsive event loop both check this.
    export_->startExport(QUrl::fromLocalFile(held), AudioExporter::aacFormat);
    EXPECT_LT(clock.elapsed(), 5000) << "the sheet waited for the file";
    EXPECT_TRUE(player_testing::eventLoopAnswers(5s));
    EXPECT_TRUE(export_->isOpeningFile());
    EXPECT_EQ(export_->statusLabel()->text(), QStringLiteral("Waiting for the file"));
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Cancel"));

    QWidget* sheet = export_->view()->window();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(export_->statusLabel()->text(), QStringLiteral("Export cancelled"));
    EXPECT_EQ(export_->actionButton()->text(), QStringLiteral("Done"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(controller->presentedViewControllers().size(), 1);
    QTest::mouseClick(export_->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->presentedViewControllers().isEmpty());

    // Once answered, the exporter made its empty output file (and its folder): that goes.
    holder.release();
    ASSERT_TRUE(runUntil([&] { return ExportViewController::openingsUnderWay() == 0; }, 60s));
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("Music"))).exists());
    EXPECT_TRUE(exportedFiles().isEmpty()) << exportedFiles().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ExportInterfaceTest, WithAddToItunesButNoLibraryTheFileStaysAndIsShownInTheFileManager)
{
    // The preference is on when the export starts and is turned off right after, to show the
    // export uses the value it read at its start.
    platform::UserDefaults::standard().setBool(UserDefaultKeys::addToItunes, true);
    usePlayer(fixture(QStringLiteral("export/stereo-3s.flac")));
    auto* export_ = new ExportViewController;
    controller->presentAsSheet(export_);
    export_->startExport(controller->player, AudioExporter::aacFormat);
    // The preference counts as it was when the export started.
    platform::UserDefaults::standard().setBool(UserDefaultKeys::addToItunes, false);
    ASSERT_TRUE(runUntil([&] { return export_->revealButton()->isEnabled(); }, 120s));
    ASSERT_TRUE(export_->outputPath().has_value());
    const QString written = *export_->outputPath();
    testing_support::runFor(200ms); // the hand-off runs after the report
    // No library was found, so nothing was added, and the output path is still where the file was
    // written.
    EXPECT_FALSE(export_->fileWasAddedToItunes());
    EXPECT_EQ(export_->outputPath(), written);
    EXPECT_TRUE(QFileInfo::exists(written));
    export_->revealExportedFile();
    EXPECT_EQ(revealed, QStringList{written});
}

TEST_F(ExportInterfaceTest, PopoverShowsTheLibraryIconOnlyWhenALibraryIsFound)
{
    auto* without = new ExportPopupViewController(controller);
    // view() loads the popover's view, which sets its icon. This first popover is made while
    // MPD_HOST points at a missing socket.
    without->view();
    const QImage storyboardImage = without->iconImageView()->pixmap().toImage();
    QFile socket(home.filePath(QStringLiteral("library-socket")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    // With an existing file at MPD_HOST, the second popover's icon must differ from the storyboard
    // image the first one kept.
    qputenv("MPD_HOST", socket.fileName().toUtf8());
    auto* with = new ExportPopupViewController(controller);
    with->view();
    EXPECT_FALSE(storyboardImage.isNull());
    EXPECT_NE(with->iconImageView()->pixmap().toImage(), storyboardImage);
}

TEST_F(ExportInterfaceTest, PopoverSegueAnchorsToTheSenderOnTheRightEdge)
{
    ExportPopupViewController* popover = openPopover();
    ASSERT_NE(popover, nullptr);
    auto* shown = controller->findChild<platform::Popover*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isShown());
    // MaxX is the anchor's right edge. The panel's left edge equals the button's global right
    // edge, and the panel spans the button's vertical center.
    EXPECT_EQ(shown->shownEdge(), platform::RectEdge::MaxX);
    const QRect button(controller->exportButton->mapToGlobal(QPoint()), controller->exportButton->size());
    const QRect panel = shown->panel()->geometry();
    EXPECT_EQ(panel.left(), button.right()) << "beside the button's right edge";
    EXPECT_LE(panel.top(), button.center().y());
    EXPECT_GE(panel.bottom(), button.center().y());

    // Another sender leaves the anchor as made: the whole view.
    EXPECT_FALSE(CustomPopoverSegue::anchorRectForSender(controller, controller->view()).has_value());
    // A segue between objects that are not view controllers shows nothing.
    QObject plain;
    // The segue's source and destination are plain QObjects, so there is no view controller to
    // present from. Events then run for 10 ms so any queued work takes place within the test.
    CustomPopoverSegue odd(SegueIdentifiers::showExportPopover, &plain, new QObject);
    odd.perform();
    testing_support::runFor(10ms);
}

} // namespace
