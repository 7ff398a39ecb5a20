/*
 * Checks the desktop interface layer built on Qt widgets. It covers responder-chain routing of
 * actions and their validation, and the shared main menu with its keyboard and screen-reader
 * behaviour. It also covers safe document saving with edited marks and close prompts, document
 * types and the recent list, and window state restoration and frame fitting. Title bar controls,
 * popovers and sheets, SIGTERM termination and two-way property binding are tested as well. Small
 * classes play the application's part: TextDocument stores raw bytes, Responding and
 * ContentController answer actions, StatefulController encodes two values, and Model counts its
 * sets. Tests that change MainMenu::shared() reset its definition at the end, so later tests start
 * from no menus.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/MainMenu.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Responder.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowRestoration.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QScreen>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A document whose contents are one text, written as they stand.
class TextDocument : public platform::Document {
    Q_OBJECT
public:
    // The whole document. dataOfType returns it unchanged, so a save writes exactly these bytes.
    QByteArray text;
    // Fails with an app error when the file cannot be opened. The type argument is ignored.
    std::expected<void, platform::Error> readFromURL(const QUrl& url, const QString&) override
    {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(platform::Error::app(QStringLiteral("Couldn't open file")));
        text = file.readAll();
        return {};
    }
    std::expected<QByteArray, platform::Error> dataOfType(const QString&) override { return text; }
};

// Answers two actions; validates one of them by a switch the test sets.
class Responding : public QObject {
    Q_OBJECT
public:
    // validateMenuItem returns true only for playNextSong while allowPlay holds. Any other action,
    // togglePlaylist included, reads as invalid.
    bool allowPlay = true;
    int played = 0;
    // Q_INVOKABLE makes these callable by name through Qt's meta-object system.
    Q_INVOKABLE void playNextSong(QObject*) { ++played; }
    Q_INVOKABLE void togglePlaylist(QObject*) {}
    Q_INVOKABLE bool validateMenuItem(QAction* item)
    {
        return platform::responder::actionOf(item) == "playNextSong" && allowPlay;
    }
};

// Forwards playNextSong and its validation to a Responding object, builds a view holding one line
// edit named field, and counts the view's load, appear and disappear callbacks.
class ContentController : public platform::ViewController {
    Q_OBJECT
public:
    // Must be set before an action or validation reaches this controller; both forward to it
    // unchecked.
    Responding* responding = nullptr;
    int loads = 0;
    int appeared = 0;
    int disappeared = 0;
    Q_INVOKABLE void playNextSong(QObject* sender) { responding->playNextSong(sender); }
    Q_INVOKABLE bool validateMenuItem(QAction* item) { return responding->validateMenuItem(item); }

protected:
    // The field is a child of the view, so tests find it by object name.
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        auto* field = new QLineEdit(view);
        field->setObjectName(QStringLiteral("field"));
        return view;
    }
    void viewDidLoad() override { ++loads; }
    void viewDidAppear() override { ++appeared; }
    void viewDidDisappear() override { ++disappeared; }
};

TEST(ResponderChain, ActionsAndValidationGoToTheFirstObjectThatAnswers)
{
    platform::WindowController controller;
    auto* content = new ContentController;
    Responding responding;
    content->responding = &responding;
    controller.window()->setContentViewController(content);
    controller.window()->show();
    auto* field = content->view()->findChild<QLineEdit*>(QStringLiteral("field"));
    ASSERT_NE(field, nullptr);
    // Setting the content and showing the window have loaded the view once and called
    // viewDidAppear once.
    EXPECT_EQ(content->loads, 1);
    EXPECT_EQ(content->appeared, 1);

    // The chain starts at the focused field and climbs through the content controller to the
    // window controller, at least four entries.
    const QList<QObject*> chain = platform::responder::chain(field);
    ASSERT_GE(chain.size(), 4);
    EXPECT_EQ(chain[0], field);
    EXPECT_LT(chain.indexOf(content), chain.indexOf(&controller));
    // content is the first object in the chain that answers playNextSong, though it only forwards
    // to Responding, which is not in the chain.
    EXPECT_EQ(platform::responder::targetForAction("playNextSong", field), content);

    QAction item;
    platform::responder::setAction(&item, "playNextSong");
    // Validation goes to the same target's validateMenuItem, so flipping allowPlay flips the
    // answer.
    EXPECT_TRUE(platform::responder::validate("playNextSong", &item, field));
    responding.allowPlay = false;
    EXPECT_FALSE(platform::responder::validate("playNextSong", &item, field));
    EXPECT_FALSE(platform::responder::validate("noSuchAction", &item, field)) << "nothing answers it";
    // Returns true because a target took the action, which reached Responding once.
    EXPECT_TRUE(platform::responder::sendAction("playNextSong", &item, field));
    EXPECT_EQ(responding.played, 1);
    // The window answers its own commands further up the chain.
    EXPECT_EQ(platform::responder::targetForAction("performClose", field), controller.window());

    controller.window()->hide();
    // Hiding the window calls viewDidDisappear once.
    EXPECT_EQ(content->disappeared, 1);
}

namespace {
// A window with the menus and a focused field in a content that answers the controls.
struct MenuWindow {
    // Leaves a shown, active window with the menu visible and keyboard focus in the field, so menu
    // actions start their chain at the field. The members below are built before this body runs,
    // content included.
    MenuWindow()
    {
        content->responding = &responding;
        controller.window()->setMenuShown(true);
        controller.window()->setContentViewController(content);
        controller.window()->show();
        controller.window()->activateWindow();
        field = content->view()->findChild<QLineEdit*>(QStringLiteral("field"));
        field->setFocus();
        // Makes the application treat this window as active without waiting for the window system.
        QApplication::setActiveWindow(controller.window());
    }
    platform::WindowController controller;
    ContentController* content = new ContentController;
    Responding responding;
    QLineEdit* field = nullptr;
};
} // namespace

TEST(MainMenu, ItemsAreValidatedBeforeTheirMenuShows)
{
    // One Controls menu: Next sends playNextSong with Ctrl+Right, followed by an empty entry and
    // Missing, which sends an action no object answers.
    platform::MainMenu::shared().setDefinition(
        {{QStringLiteral("Controls"),
          {{QStringLiteral("Next"), "playNextSong", {}, QKeySequence(QStringLiteral("Ctrl+Right")), {}, false},
           {},
           {QStringLiteral("Missing"), "noSuchAction", {}, {}, {}, false}}}});
    MenuWindow window;
    Responding& responding = window.responding;

    QMenu* menu = platform::MainMenu::shared().menus().first();
    QAction* next = platform::MainMenu::shared().itemForAction("playNextSong");
    QAction* missing = platform::MainMenu::shared().itemForAction("noSuchAction");
    // validate asks the responder chain about each item and enables or disables it accordingly.
    platform::MainMenu::shared().validate(menu);
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(missing->isEnabled());
    responding.allowPlay = false;
    platform::MainMenu::shared().validate(menu);
    EXPECT_FALSE(next->isEnabled());
    // Forced enabled while its target says no, the item is triggered to check that triggering asks
    // again.
    next->setEnabled(true);
    next->trigger();
    EXPECT_EQ(responding.played, 0) << "a shortcut asks its target again before it acts";
    responding.allowPlay = true;
    next->trigger();
    EXPECT_EQ(responding.played, 1);
    // Clears the definition so later tests start with no menus.
    platform::MainMenu::shared().setDefinition({});
}

TEST(MainMenu, F10OpensTheMenusForTheKeyboard)
{
    platform::MainMenu::shared().setDefinition(
        {{QStringLiteral("Controls"), {{QStringLiteral("Next"), "playNextSong", {}, {}, {}, false}}}});
    MenuWindow window;
    Responding& responding = window.responding;
    QLineEdit* field = window.field;
    ASSERT_TRUE(testing_support::runUntil([&] { return field->hasFocus(); }));

    // The arrows and Return walk the menus that F10 opened, from the first one.
    QString opened;
    // Queued with a zero delay, this runs once events are processed after F10, while the menu is
    // open. Down highlights Controls, Right opens its submenu and Return picks Next. Escape closes
    // any popup still open.
    QTimer::singleShot(0, [&] {
        QWidget* top = QApplication::activePopupWidget();
        if (!top)
            return;
        // Records that some popup opened; an unnamed one counts as "menu".
        opened = top->objectName().isEmpty() ? QStringLiteral("menu") : top->objectName();
        QTest::keyClick(top, Qt::Key_Down);
        QTest::keyClick(top, Qt::Key_Right);
        if (QWidget* sub = QApplication::activePopupWidget(); sub && sub != top)
            QTest::keyClick(sub, Qt::Key_Return);
        if (QWidget* left = QApplication::activePopupWidget())
            QTest::keyClick(left, Qt::Key_Escape);
    });
    QTest::keyClick(field, Qt::Key_F10);
    QApplication::processEvents();
    EXPECT_FALSE(opened.isEmpty()) << "F10 opened no menu";
    // One play means Return reached Next and its action went through the chain to Responding.
    EXPECT_EQ(responding.played, 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    platform::MainMenu::shared().setDefinition({});
}

// A screen reader names each menu it opens: the button's, each menu and each submenu.
TEST(MainMenu, MenusReadByTheirTitles)
{
    // Open Recent has no action and names its submenu recentDocuments, so the test can find it.
    platform::MainMenu::shared().setDefinition(
        {{QStringLiteral("File"),
          {{QStringLiteral("Open Recent"), {}, {}, {}, QStringLiteral("recentDocuments"), false},
           {QStringLiteral("Next"), "playNextSong", {}, {}, {}, false}}}});
    MenuWindow window;
    QMenu* top = window.controller.window()->menuButton()->menu();
    ASSERT_NE(top, nullptr);
    QMenu* file = platform::MainMenu::shared().menus().first();
    QMenu* recent = file->findChild<QMenu*>(QStringLiteral("recentDocuments"));
    ASSERT_NE(recent, nullptr);
    // Three levels, each with the accessible name it must have: the window's menu button menu, the
    // File menu and the Open Recent submenu.
    const std::pair<QMenu*, const char*> menus[] = {{top, "Menu"}, {file, "File"}, {recent, "Open Recent"}};
    for (const auto& [menu, name] : menus) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
        // Each must read as a popup menu, not as a generic widget.
        EXPECT_EQ(accessible->role(), QAccessible::PopupMenu) << name;
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(name));
    }
    platform::MainMenu::shared().setDefinition({});
}

// Each test starts from a fresh folder in which list.m3u holds the known old contents.
class SafeSaving : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("list.m3u")); }
    void SetUp() override
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile destructor closes and flushes the file at the end of SetUp.
        file.write("#EXTM3U\nold contents\n");
    }
    QByteArray stored() const
    {
        QFile file(path());
        // Empty when the file cannot be read.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(SafeSaving, ASaveThatRunsOutOfSpaceLeavesTheStoredFileAsItWas)
{
    TextDocument document;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(path()), {}));
    // 1 MiB of 'x', far past the 4096-byte limit set below.
    document.text = QByteArray(1 << 20, 'x');
    // A file-size limit makes every write past it fail as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit drops to 4096 bytes; the hard limit is untouched, so old can be
    // restored.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = document.saveToURL(QUrl::fromLocalFile(path()), platform::DocumentController::playlistTypeName);
    // Restored straight after the save, before any check could return early.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(stored(), QByteArray("#EXTM3U\nold contents\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.m3u"}) << "no remnant beside it";
}

TEST_F(SafeSaving, ARefusedWriteLeavesTheStoredFileAndASuccessfulOneReplacesIt)
{
    // dataOfType always fails, so the save must stop before replacing the file.
    class Refusing : public TextDocument {
    public:
        std::expected<QByteArray, platform::Error> dataOfType(const QString&) override
        {
            return std::unexpected(platform::Error::app(QStringLiteral("Couldn't save file")));
        }
    } refusing;
    EXPECT_FALSE(refusing.saveToURL(QUrl::fromLocalFile(path()), platform::DocumentController::playlistTypeName));
    EXPECT_EQ(stored(), QByteArray("#EXTM3U\nold contents\n"));

    TextDocument document;
    document.text = "#EXTM3U\n";
    // Pushing any undo command marks the document edited.
    document.undoManager()->push(new QUndoCommand);
    EXPECT_TRUE(document.isDocumentEdited());
    // A successful save replaces the bytes, clears the edited mark and names the document after
    // its file.
    ASSERT_TRUE(document.saveToURL(QUrl::fromLocalFile(path()), platform::DocumentController::playlistTypeName));
    EXPECT_EQ(stored(), QByteArray("#EXTM3U\n"));
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_EQ(document.displayName(), QStringLiteral("list.m3u"));
}

TEST_F(SafeSaving, AnEditedDocumentsWindowMarksItsTitleUntilSaved)
{
    TextDocument document;
    document.text = "#EXTM3U\n";
    document.setFileURL(QUrl::fromLocalFile(path()));
    auto* controller = new platform::WindowController;
    document.addWindowController(controller);
    platform::Window* window = controller->window();
    // The title bar's label, which is what the user sees.
    const QLabel* shown = window->titleBar()->titleLabel();
    EXPECT_EQ(shown->text(), QStringLiteral("list.m3u"));

    document.undoManager()->push(new QUndoCommand);
    // While edited, the label gets a leading '*' but windowTitle keeps the plain name.
    EXPECT_EQ(shown->text(), QStringLiteral("*list.m3u"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("list.m3u")) << "the title itself stays the name";
    ASSERT_TRUE(document.saveToURL(QUrl::fromLocalFile(path()), platform::DocumentController::playlistTypeName));
    // Saving clears the mark from the label.
    EXPECT_EQ(shown->text(), QStringLiteral("list.m3u"));
}

// Closing the window asks to save an edited document; closing the document does not.
TEST_F(SafeSaving, AnEditedDocumentsWindowAsksButClosingTheDocumentDoesNot)
{
    TextDocument document;
    document.setFileURL(QUrl::fromLocalFile(path()));
    auto* controller = new platform::WindowController;
    document.addWindowController(controller);
    platform::Window* window = controller->window();
    window->show();
    document.undoManager()->push(new QUndoCommand);
    ASSERT_TRUE(document.isDocumentEdited());
    // Finds a visible top-level widget named closePrompt, the question shown when closing an
    // edited document's window.
    const auto prompt = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("closePrompt") && top->isVisible())
                return top;
        return static_cast<QWidget*>(nullptr);
    };

    // The close is held back while the prompt is up, so the window stays visible.
    window->close();
    QWidget* asked = prompt();
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(window->isVisible());
    asked->close(); // as Cancel: the window stays
    // The prompt goes away asynchronously, so runUntil waits for it.
    ASSERT_TRUE(testing_support::runUntil([&] { return !prompt(); }));
    EXPECT_TRUE(window->isVisible());

    // Closing the document closes its windows without a prompt, detaches every controller and
    // saves nothing.
    document.close();
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(document.windowControllers().isEmpty());
    EXPECT_EQ(stored(), QByteArray("#EXTM3U\nold contents\n")) << "nothing saved";
}

TEST(DocumentTypes, PlaylistsAreWritableAndEveryOtherFileIsAnyFile)
{
    auto& controller = platform::DocumentController::shared();
    struct Case { const char* path; QString type; };
    // Only .m3u maps to the playlist type, in any case. .m3u8, audio files and names without an
    // extension are the any-file type.
    for (const Case& c : {Case{"/a/b.m3u", controller.playlistTypeName}, Case{"/a/B.M3U", controller.playlistTypeName},
                          Case{"/a/b.m3u8", controller.anyFileTypeName}, Case{"/a/b.mp3", controller.anyFileTypeName},
                          Case{"/a/noextension", controller.anyFileTypeName}})
        EXPECT_EQ(controller.typeForURL(QUrl::fromLocalFile(QString::fromUtf8(c.path))), c.type) << c.path;
}

TEST(RecentDocuments, NewestFirstWithoutDuplicatesAndBounded)
{
    // Clears stored defaults so recents from earlier runs don't count.
    platform::UserDefaults::standard().resetForTesting();
    auto& controller = platform::DocumentController::shared();
    // Twelve distinct files are added, then 5.mp3 again.
    for (int i = 0; i < 12; ++i)
        controller.noteNewRecentDocumentURL(QUrl::fromLocalFile(QStringLiteral("/music/%1.mp3").arg(i)));
    controller.noteNewRecentDocumentURL(QUrl::fromLocalFile(QStringLiteral("/music/5.mp3")));
    const QList<QUrl> recent = controller.recentDocumentURLs();
    // The list is capped at maximumRecentDocumentCount, with the repeated 5.mp3 moved to the front
    // rather than added twice.
    ASSERT_EQ(recent.size(), platform::DocumentController::maximumRecentDocumentCount);
    EXPECT_EQ(recent.first().toLocalFile(), QStringLiteral("/music/5.mp3"));
    EXPECT_EQ(recent.count(QUrl::fromLocalFile(QStringLiteral("/music/5.mp3"))), 1);
    controller.clearRecentDocuments();
    EXPECT_TRUE(controller.recentDocumentURLs().isEmpty());
}

// A window controller that keeps two values of its state.
class StatefulController : public platform::WindowController {
    Q_OBJECT
public:
    double position = 0;
    bool loop = false;
    void encodeRestorableState(platform::StateCoder& coder) const override
    {
        // Three keys are encoded; volume is an invalid QVariant.
        coder.encodeObject(position, QStringLiteral("lastCurrentTime"));
        coder.encodeObject(loop, QStringLiteral("loop"));
        coder.encodeObject(QVariant(), QStringLiteral("volume"));
    }
    void restoreState(const platform::StateCoder& coder) override
    {
        // The decoders return optionals. A missing value falls back to -1 and false, which the
        // checks below would catch.
        position = coder.decodeDouble(QStringLiteral("lastCurrentTime")).value_or(-1);
        loop = coder.decodeBool(QStringLiteral("loop")).value_or(false);
        // An invalid QVariant must decode as no value at all.
        EXPECT_FALSE(coder.decodeFloat(QStringLiteral("volume")).has_value());
    }
};

TEST(WindowRestoration, AWindowComesBackWithItsFrameAndItsEncodedState)
{
    QTemporaryDir state;
    // Points state storage into the temporary folder.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    {
        StatefulController saved;
        saved.position = 95.5;
        saved.loop = true;
        platform::Window* window = saved.window();
        window->setIdentifier(QStringLiteral("Tool"));
        window->setRestorationClass(QStringLiteral("StatefulController"));
        window->setRestorable(true);
        window->setGeometry(120, 140, 420, 300);
        window->show();
        // Writes the state while the window is shown. The controller is destroyed at the end of
        // this scope, so restoring must build a new one.
        platform::windowRestoration::saveNow();
    }
    // The state file must outlive the window it describes.
    ASSERT_TRUE(QFile::exists(platform::windowRestoration::stateFilePath()));

    std::unique_ptr<StatefulController> restored;
    QString askedFor;
    // The factory receives the saved identifier and state and must pass a window to completion.
    // Here it builds a fresh controller.
    platform::windowRestoration::registerRestorationClass(
        QStringLiteral("StatefulController"),
        [&](const QString& identifier, const platform::StateCoder&, std::function<void(platform::Window*)> completion) {
            askedFor = identifier;
            restored = std::make_unique<StatefulController>();
            completion(restored->window());
        });
    // restoreAll gives the new window the saved geometry and passes the encoded values to
    // restoreState.
    platform::windowRestoration::restoreAll();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(askedFor, QStringLiteral("Tool"));
    EXPECT_EQ(restored->window()->geometry(), QRect(120, 140, 420, 300));
    EXPECT_DOUBLE_EQ(restored->position, 95.5);
    EXPECT_TRUE(restored->loop);
    // Unset so later tests use the default state location.
    qunsetenv("XDG_STATE_HOME");
}

// Frames as another program or a damaged file leaves them: each comes back within the
// screen's available area, and that is what is written back.
TEST(WindowFrames, StoredFramesAreFittedOntoTheScreenAndSavedSo)
{
    // The primary screen's area minus panels, which every fitted frame must lie in.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* stored;
        QRect expected;
    };
    // Frames are stored as "x y width height". Oversized frames shrink to the whole area, and the
    // minimum-int corner moves to the area's top-left. A far-off origin is pushed back until the
    // right and bottom edges meet the area's. 1e300 counts as far right and nan as the top.
    const Case cases[] = {
        {"100 120 420 300", QRect(100, 120, 420, 300)},
        {"0 0 100000 100000", area},
        {"2147483647 2147483647 2147483647 2147483647", area},
        {"-2147483648 -2147483648 400 300", QRect(area.topLeft(), QSize(400, 300))},
        {"50000 40000 400 300", QRect(area.right() + 1 - 400, area.bottom() + 1 - 300, 400, 300)},
        {"1e300 nan 400 300", QRect(area.right() + 1 - 400, area.top(), 400, 300)},
        {"left 0 400 300", QRect()}, // not four numbers: the window keeps its frame
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The defaults key is "NSWindow Frame " followed by the autosave name set below.
        defaults.setString(QStringLiteral("NSWindow Frame Fitted"), QString::fromLatin1(c.stored));
        platform::Window window;
        window.setMinimumSize(1, 1);
        window.setGeometry(10, 20, 300, 200);
        // Setting the autosave name reads the stored frame and applies it, fitted, before the
        // window is shown.
        window.setFrameAutosaveName(QStringLiteral("Fitted"));
        // A null expected rect means the stored text is refused and the geometry set just before
        // stays.
        const QRect expected = c.expected.isNull() ? QRect(10, 20, 300, 200) : c.expected;
        EXPECT_EQ(window.geometry(), expected);
        window.show();
        // Closing writes the frame back in the same four-number form, so a repaired value replaces
        // the bad one.
        window.close();
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("NSWindow Frame Fitted")),
                  QStringLiteral("%1 %2 %3 %4").arg(expected.x()).arg(expected.y()).arg(expected.width()).arg(expected.height()));
    }
}

TEST(WindowFrames, NoWindowShowsLargerThanTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    platform::Window window;
    // Three times the area in each direction, offset 200 px into it.
    window.resize(area.width() * 3, area.height() * 3);
    window.move(area.topLeft() + QPoint(200, 200));
    window.show();
    // frameGeometry includes the decorations; all of it must fit once shown.
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().width() << "x" << window.frameGeometry().height();
}

// Centred before it shows, a window is centred again at the size its content gives it as
// it shows (its layout sets that only then), unless it was moved meanwhile.
TEST(WindowFrames, ACentredWindowIsCentredAtTheSizeItShowsAt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool movedAfter : {false, true}) {
        SCOPED_TRACE(movedAfter ? "moved after it was centred" : "centred");
        platform::Window window;
        // Lets the layout fix the window's size from its content when it shows.
        window.layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
        auto* content = new QWidget;
        content->setFixedSize(400, 300);
        window.contentView()->layout()->addWidget(content);
        // Height 0 before showing; the layout grows it to at least 300 as the window shows.
        window.resize(400, 0);
        window.center();
        if (movedAfter)
            window.move(area.topLeft() + QPoint(30, 40));
        window.show();
        // Horizontally the window is centred, but vertically it sits a third of the free space
        // down. A 1080-high area and a 330-high window put its top (1080−330)/3 = 250 below the
        // area's top.
        const QPoint expected = movedAfter ? area.topLeft() + QPoint(30, 40)
                                           : QPoint(area.left() + (area.width() - window.width()) / 2,
                                                    area.top() + (area.height() - window.height()) / 3);
        EXPECT_GE(window.height(), 300);
        EXPECT_EQ(window.pos(), expected);
    }
}

// The buttons are named as the desktop names them; the third says what a click will do.
TEST(TitleBar, ButtonsAreNamedAsTheDesktopNamesThem)
{
    platform::Window window;
    window.resize(500, 300);
    window.show();
    // The accessible name of one standard button.
    const auto name = [&](platform::Window::StandardButton which) {
        return window.titleBar()->button(which)->accessibleName();
    };
    EXPECT_EQ(name(platform::Window::StandardButton::Close), QStringLiteral("Close"));
    EXPECT_EQ(name(platform::Window::StandardButton::Miniaturize), QStringLiteral("Minimize"));
    EXPECT_EQ(name(platform::Window::StandardButton::Zoom), QStringLiteral("Maximize"));
    // The maximize reaches the window asynchronously, so each change is waited for for up to 10 s.
    // Meanwhile the zoom button is renamed Restore, then Maximize again.
    window.performZoom();
    EXPECT_TRUE(testing_support::runUntil([&] { return window.isMaximized(); }, 10s));
    EXPECT_EQ(name(platform::Window::StandardButton::Zoom), QStringLiteral("Restore"));
    window.performZoom();
    EXPECT_TRUE(testing_support::runUntil([&] { return !window.isMaximized(); }, 10s));
    EXPECT_EQ(name(platform::Window::StandardButton::Zoom), QStringLiteral("Maximize"));
}

TEST(TitleBar, SettingsHideAndShowItsParts)
{
    platform::Window window;
    window.resize(500, 300);
    window.show();
    EXPECT_TRUE(window.isTitleVisible());
    window.setTitleVisible(false);
    window.setStandardButtonHidden(platform::Window::StandardButton::Zoom, true);
    window.setStandardButtonHidden(platform::Window::StandardButton::Miniaturize, true);
    // A full-size content view with a transparent title bar puts both the bar and the content at
    // top 0, the content underneath.
    window.setFullSizeContentView(true);
    window.setTitlebarAppearsTransparent(true);
    EXPECT_FALSE(window.isTitleVisible());
    EXPECT_TRUE(window.isStandardButtonHidden(platform::Window::StandardButton::Zoom));
    EXPECT_FALSE(window.isStandardButtonHidden(platform::Window::StandardButton::Close));
    EXPECT_EQ(window.titleBar()->geometry().top(), 0);
    EXPECT_EQ(window.contentView()->geometry().top(), 0) << "the content goes under the title bar";

    auto* accessory = new platform::TitlebarAccessoryViewController;
    // The accessory's view is reparented into the title bar, and removing index 0 empties the list
    // again.
    window.addTitlebarAccessoryViewController(accessory);
    EXPECT_EQ(window.titlebarAccessoryViewControllers().size(), 1);
    EXPECT_EQ(accessory->view()->parentWidget(), window.titleBar());
    window.removeTitlebarAccessoryViewControllerAtIndex(0);
    EXPECT_TRUE(window.titlebarAccessoryViewControllers().isEmpty());
}

TEST(Presentations, PopoverAndSheetShowTheirControllerAndEndWhenDismissed)
{
    platform::WindowController owner;
    auto* content = new ContentController;
    owner.window()->setContentViewController(content);
    owner.window()->resize(400, 300);
    owner.window()->show();

    QPointer<ContentController> popped = new ContentController;
    // Presents popped against a 20×20 rect at (10, 10) in content's view, on its MaxY edge, as a
    // transient popover.
    platform::Popover* popover = content->present(popped, QRect(10, 10, 20, 20), content->view(), platform::RectEdge::MaxY,
                                                  platform::PopoverBehavior::Transient);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(content->presentedViewControllers(), QList<platform::ViewController*>{popped});
    EXPECT_EQ(popped->presentingViewController(), content);
    // Closing removes popped from presentedViewControllers. Since nothing else owns it, it is then
    // deleted, later, so runUntil waits up to 5 s.
    popover->close();
    EXPECT_TRUE(content->presentedViewControllers().isEmpty());
    testing_support::runUntil([&] { return popped.isNull(); }, 5s);
    EXPECT_TRUE(popped.isNull()) << "a presented controller nobody owns goes with its popover";

    QPointer<ContentController> sheet = new ContentController;
    content->presentAsSheet(sheet);
    // A sheet lives in a window-modal QDialog parented to the owner's window.
    auto* dialog = qobject_cast<QDialog*>(sheet->view()->window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), owner.window());
    sheet->dismissController();
    EXPECT_TRUE(content->presentedViewControllers().isEmpty());
}

TEST(Presentations, APopoverClosesWithItsWindow)
{
    // Both popover behaviours must close with the window.
    for (auto behavior : {platform::PopoverBehavior::Transient, platform::PopoverBehavior::ApplicationDefined}) {
        SCOPED_TRACE(int(behavior));
        platform::WindowController owner;
        auto* content = new ContentController;
        owner.window()->setContentViewController(content);
        owner.window()->resize(400, 300);
        owner.window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.window()));

        QPointer<ContentController> popped = new ContentController;
        platform::Popover* popover = content->present(popped, QRect(10, 10, 20, 20), content->view(),
                                                      platform::RectEdge::MaxY, behavior);
        ASSERT_TRUE(popover->isShown());
        QPointer<QWidget> panel = popover->panel();
        QSignalSpy closed(popover, &platform::Popover::didClose);
        // Closing the owner ends the popover exactly once and clears the list of presentations.
        // Its panel is either deleted or hidden.
        owner.close();
        EXPECT_TRUE(!panel || !panel->isVisible()) << "no popover left on screen alone";
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(content->presentedViewControllers().isEmpty());
    }
}

namespace {
// A shown window whose content presents.
struct PresentingWindow {
    // A shown 400×300 window whose content can present.
    PresentingWindow()
    {
        owner.window()->setContentViewController(content);
        owner.window()->resize(400, 300);
        owner.window()->show();
    }
    platform::WindowController owner;
    ContentController* content = new ContentController;
};
} // namespace

// A screen reader hears a popover or a sheet as a dialog named by its content's title; a
// frameless plain widget would be a nameless filler to it, a titled dialog nameless.
TEST(Presentations, PopoversAndSheetsReadAsDialogsNamedByTheirContent)
{
    // Each kind of container a presentation can use.
    enum class Kind { TransientPopover, PanelPopover, Sheet, ModalWindow };
    for (Kind kind : {Kind::TransientPopover, Kind::PanelPopover, Kind::Sheet, Kind::ModalWindow}) {
        SCOPED_TRACE(int(kind));
        PresentingWindow window;
        ContentController* content = window.content;
        QPointer<ContentController> popped = new ContentController;
        // The title set on the view is what the container must offer as its accessible name.
        popped->view()->setWindowTitle(QStringLiteral("Pick a Colour"));
        switch (kind) {
        case Kind::TransientPopover:
        case Kind::PanelPopover:
            content->present(popped, QRect(10, 10, 20, 20), content->view(), platform::RectEdge::MaxY,
                             kind == Kind::TransientPopover ? platform::PopoverBehavior::Transient
                                                            : platform::PopoverBehavior::ApplicationDefined);
            break;
        case Kind::Sheet:
            content->presentAsSheet(popped);
            break;
        case Kind::ModalWindow:
            content->presentAsModalWindow(popped);
            break;
        }
        // The top-level window holding the view must be a separate container that is already
        // visible.
        QWidget* container = popped->view()->window();
        ASSERT_NE(container, popped->view());
        ASSERT_TRUE(container->isVisible());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(container);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Dialog);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Pick a Colour"));
        if (kind == Kind::TransientPopover || kind == Kind::PanelPopover) {
            // Popovers put keyboard focus on the content's field as they show.
            EXPECT_EQ(container->focusWidget(), popped->view()->findChild<QLineEdit*>(QStringLiteral("field")))
                << "the keyboard starts in the popover";
        }
        popped->dismissController();
    }
}

// A plain frame groups the controls inside a window; Qt's reading of it as a border is a
// window frame to a screen reader.
TEST(WindowFrames, APlainFrameReadsAsAGroupNotAWindow)
{
    platform::Window window;
    // A styled panel that would otherwise read as a window frame.
    auto* frame = new QFrame(window.contentView());
    frame->setFrameShape(QFrame::StyledPanel);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frame)->role(), QAccessible::Grouping);
    auto* label = new QLabel(QStringLiteral("Status"), frame);
    // Widgets derived from QFrame, such as QLabel, keep their own role.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->role(), QAccessible::StaticText)
        << "a frame's own kinds keep their reading";
}

// A popover that takes the focus gives it back to its window as it closes, as a dialog does.
TEST(Presentations, AClosedPopoverGivesTheFocusBackToItsWindow)
{
    PresentingWindow window;
    platform::Window* owner = window.owner.window();
    // Activation reaches the window asynchronously, so runUntil waits for it.
    owner->activateWindow();
    ASSERT_TRUE(testing_support::runUntil([&] { return owner->isActiveWindow(); }));

    platform::Popover* popover = window.content->present(new ContentController, QRect(10, 10, 20, 20),
                                                         window.content->view(), platform::RectEdge::MaxY,
                                                         platform::PopoverBehavior::ApplicationDefined);
    // An application-defined popover's panel takes activation from the owner.
    ASSERT_TRUE(testing_support::runUntil([&] { return popover->panel()->isActiveWindow(); }));
    popover->close();
    // The owner becomes active again once the popover closes.
    EXPECT_TRUE(testing_support::runUntil([&] { return owner->isActiveWindow(); }))
        << "the focus went to " << (QApplication::activeWindow() ? "another window" : "no window");
}

// A controller that keeps its sheet on Escape.
class StayingController : public platform::ViewController {
    Q_OBJECT
public:
    int cancels = 0;
    // Overriding cancelOperation replaces the default dismissal, so Escape here only counts.
    void cancelOperation(QObject*) override { ++cancels; }
};

TEST(Presentations, EscapeInASheetIsTheControllersToDecide)
{
    platform::WindowController owner;
    auto* content = new ContentController;
    owner.window()->setContentViewController(content);
    owner.window()->resize(400, 300);
    owner.window()->show();

    QPointer<StayingController> staying = new StayingController;
    content->presentAsSheet(staying);
    QPointer<QWidget> dialog = staying->view()->window();
    // Escape in the sheet goes to the controller's cancelOperation instead of closing the dialog.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(staying->cancels, 1);
    EXPECT_TRUE(dialog && dialog->isVisible()) << "the sheet stays for its controller to close";
    staying->dismissController();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(content->presentedViewControllers().isEmpty());

    QPointer<ContentController> plain = new ContentController;
    content->presentAsSheet(plain);
    // ContentController keeps the default cancelOperation, which dismisses the sheet.
    QTest::keyClick(plain->view()->window(), Qt::Key_Escape);
    EXPECT_TRUE(content->presentedViewControllers().isEmpty()) << "by default Escape dismisses the sheet";
}

// Escape in a popover that stays until it is closed cancels, as in a sheet: the content
// decides, and by default the popover goes.
TEST(Presentations, EscapeInAPanelPopoverIsTheControllersToDecide)
{
    PresentingWindow window;
    QPointer<StayingController> staying = new StayingController;
    platform::Popover* kept = window.content->present(staying, QRect(10, 10, 20, 20), window.content->view(),
                                                      platform::RectEdge::MaxY, platform::PopoverBehavior::ApplicationDefined);
    // Escape in the panel reaches the staying controller once and leaves the popover shown.
    QTest::keyClick(kept->panel(), Qt::Key_Escape);
    EXPECT_EQ(staying->cancels, 1);
    EXPECT_TRUE(kept->isShown());

    auto* plain = new ContentController;
    platform::Popover* closing = window.content->present(plain, QRect(10, 10, 20, 20), window.content->view(),
                                                         platform::RectEdge::MaxY, platform::PopoverBehavior::ApplicationDefined);
    QSignalSpy closed(closing, &platform::Popover::didClose);
    // Escape pressed in the content's field travels up to the popover, which closes exactly once.
    QTest::keyClick(plain->view()->findChild<QLineEdit*>(QStringLiteral("field")), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

// Refuses to close, as a document window with unsaved changes does until it is answered.
class RefusesToClose : public QWidget {
public:
    bool asked = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        asked = true;
        // Ignoring the event refuses the close; asked records that a close was attempted.
        event->ignore();
    }
};

// `kill` and a session's end save the windows and end the program, even while a window
// would refuse to close: else it stays up with a question nobody is there to answer, and
// the session kills it later anyway.
TEST(Termination, SigtermSavesTheWindowsAndEndsTheEventLoop)
{
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    // Makes sure the Application object exists before the signal arrives.
    platform::Application::shared();
    StatefulController controller;
    platform::Window* window = controller.window();
    window->setIdentifier(QStringLiteral("Kept"));
    window->setRestorationClass(QStringLiteral("StatefulController"));
    window->setRestorable(true);
    window->show();
    RefusesToClose stubborn;
    stubborn.show();
    // Removes any earlier state file, so its presence afterwards proves the SIGTERM handling
    // saved.
    QFile::remove(platform::windowRestoration::stateFilePath());
    bool ended = false;
    QObject::connect(&platform::Application::shared(), &platform::Application::willTerminate, [&ended] { ended = true; });
    // Sends SIGTERM to this process once the event loop runs.
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    bool stillRunning = false;
    // Ends the loop with code 1 if SIGTERM hasn't ended it within 20 s.
    QTimer::singleShot(20s, [&] {
        stillRunning = true;
        QCoreApplication::exit(1);
    });
    // The loop must end with code 0, willTerminate must have fired and state must have been saved.
    // The refusing widget must never have received a close event.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(stillRunning);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(stubborn.asked);
    EXPECT_TRUE(QFile::exists(platform::windowRestoration::stateFilePath()));
    qunsetenv("XDG_STATE_HOME");
}

class Model : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
public:
    int value() const { return value_; }
    // Counts every call, including ones that leave the value unchanged; valueChanged is emitted
    // only on a real change. The value starts at 7.
    void setValue(int v)
    {
        ++sets;
        if (v == value_)
            return;
        value_ = v;
        emit valueChanged();
    }
    int sets = 0;
signals:
    void valueChanged();

private:
    int value_ = 7;
};

TEST(Binding, ControlAndModelFollowEachOtherWithoutEcho)
{
    Model model;
    QSlider slider;
    slider.setRange(0, 100);
    // Binding copies the model's 7 into the slider at once and from then on follows changes in
    // both directions.
    platform::Binding::bind(&slider, "value", &model, "value");
    EXPECT_EQ(slider.value(), 7);
    model.setValue(40);
    EXPECT_EQ(slider.value(), 40);
    const int before = model.sets;
    // The slider's change reaches the model with exactly one set. The model's own valueChanged,
    // going back to the slider, must not set it again.
    slider.setValue(60);
    EXPECT_EQ(model.value(), 60);
    EXPECT_EQ(model.sets, before + 1) << "the model's own change does not come back to it";
}

} // namespace

#include "InterfaceLayerTest.moc"
