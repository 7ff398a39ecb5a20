/*
 * Tests the welcome window: the table of recent documents read from the user defaults, each row's
 * name, folder and icon, the accessible text, the labels and title-bar style, and opening a row by
 * double-click or Return. It also covers the Tab order, the ten-row limit, the layout on small
 * screens, and what the buttons and the launch checkbox do. Each test gets a fresh
 * WelcomeWindowController from the WindowTest fixture. setRecent writes the recent list straight
 * into the defaults, and the table follows that change with no further call.
 */
#include "ShellTestSupport.h"
#include "app/ShellControllers.h"
#include "app/WelcomeViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/ui/FileIcon.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

namespace {

using shell_testing::OpenedLinks;

class WelcomeWindow : public shell_testing::WindowTest<WelcomeWindowController, WelcomeViewController> {
protected:
    WelcomeWindow() : WindowTest(&WelcomeWindowController::instantiate) {}

    // Stores the paths the way DocumentController keeps them: as file URL strings under its
    // recent-documents key, in the given order, which is the order the table shows.
    static void setRecent(const QStringList& paths)
    {
        QVariantList urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path).toString());
        platform::UserDefaults::standard().setValue(platform::DocumentController::recentDocumentsKey, urls);
    }

    void doubleClickRow(int row)
    {
        QTableView& table = *content->tableView;
        // A negative row aims at a 10x2 strip four pixels above the viewport's bottom edge. With
        // the two rows or no rows these tests use, that strip is empty space, so the double-click
        // hits no row.
        const QRect rect = row >= 0 ? table.visualRect(table.model()->index(row, 0))
                                    : QRect(0, table.viewport()->height() - 4, 10, 2);
        QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, rect.center());
        // Lets any work the double-click queued run before the caller checks the window and the
        // documents.
        QApplication::processEvents();
    }
};

TEST_F(WelcomeWindow, RowValuesNameFolderAndIcon)
{
    struct Case {
        const char* path;
        const char* fileName;
        const char* folder;
        const char* extension;
    };
    // Traces rowValue's split. The last dot starts the extension, so a.b.flac gives the name a.b
    // and the flac icon. A leading dot, as in .hidden, stays part of the name and leaves no
    // extension. A file at the root, like /top.m3u, gets the folder /.
    const Case cases[] = {
        {"/Music/a.b.flac", "a.b", "/Music", "flac"},
        {"/Music/no extension", "no extension", "/Music", ""},
        {"/Music/.hidden", ".hidden", "/Music", ""},
        {"/top.m3u", "top", "/", "m3u"},
    };
    for (const Case& c : cases) {
        const QVariantMap row = WelcomeViewController::rowValue(QUrl::fromLocalFile(QString::fromUtf8(c.path)));
        EXPECT_EQ(row.value(WelcomeViewController::fileNameKey).toString(), QString::fromUtf8(c.fileName)) << c.path;
        EXPECT_EQ(row.value(WelcomeViewController::folderKey).toString(), QString::fromUtf8(c.folder)) << c.path;
        const QIcon icon = row.value(WelcomeViewController::iconKey).value<QIcon>();
        EXPECT_FALSE(icon.isNull()) << c.path;
        // QIcon has no value equality, so the two icons are compared by their 32-pixel images.
        EXPECT_EQ(icon.pixmap(32).toImage(), platform::fileTypeIcon(QString::fromUtf8(c.extension)).pixmap(32).toImage())
            << c.path;
    }
}

TEST_F(WelcomeWindow, TableFollowsTheRecentDocuments)
{
    // The fixture's reset left no recent documents, so the table starts empty.
    EXPECT_EQ(content->numberOfRows(), 0);
    EXPECT_EQ(content->tableView->model()->rowCount(), 0);

    setRecent({"/Music/one.mp3", "/Music/Albums/two.flac"});
    EXPECT_EQ(content->numberOfRows(), 2);
    EXPECT_EQ(content->tableView->model()->rowCount(), 2);
    // objectValue answers only for rows 0 to numberOfRows()-1. With two rows, row 2 and row -1
    // both give an invalid QVariant.
    EXPECT_EQ(content->objectValue(1).toMap().value(WelcomeViewController::fileNameKey), QStringLiteral("two"));
    EXPECT_EQ(content->objectValue(1).toMap().value(WelcomeViewController::folderKey), QStringLiteral("/Music/Albums"));
    EXPECT_FALSE(content->objectValue(2).isValid());
    EXPECT_FALSE(content->objectValue(-1).isValid());

    // A new recent document noted through the controller, not through the defaults, becomes row 0,
    // ahead of the two stored ones.
    platform::DocumentController::shared().noteNewRecentDocumentURL(QUrl::fromLocalFile(QStringLiteral("/x/three.ogg")));
    EXPECT_EQ(content->tableView->model()->rowCount(), 3);
    EXPECT_EQ(content->tableView->model()->index(0, 0).data().toString(), QStringLiteral("three"));
}

// A screen reader hears each recent document with its folder, as the row shows it: two of
// one name differ by it.
TEST_F(WelcomeWindow, RecentDocumentsReadWithTheirFolders)
{
    // Both rows share the name set, so only the Description, which carries the folder, tells them
    // apart.
    setRecent({"/Music/Live/set.m3u", "/Music/Studio/set.m3u"});
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(content->tableView);
    ASSERT_TRUE(table && table->tableInterface());
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("Recent Documents"));
    ASSERT_EQ(table->tableInterface()->rowCount(), 2);
    const char* const folders[] = {"/Music/Live", "/Music/Studio"};
    for (int row = 0; row < 2; ++row) {
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
        EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("set"));
        EXPECT_EQ(cell->text(QAccessible::Description), QString::fromUtf8(folders[row]));
    }
}

TEST_F(WelcomeWindow, TextsAndTheStyledWindow)
{
    EXPECT_EQ(content->welcomeLabel->text(), QStringLiteral("Welcome to Audio Wendle"));
    EXPECT_EQ(content->versionLabel->text(), QStringLiteral("Version 0.1.0 (1)"));
    EXPECT_EQ(content->openFileButton->text(), QStringLiteral("Open a file..."));
    EXPECT_EQ(content->newPlaylistButton->text(), QStringLiteral("Create a new playlist..."));
    EXPECT_EQ(content->visitKorvaneButton->text(), QStringLiteral("Visit the Korvane website"));
    EXPECT_EQ(content->showWelcomeWindowAtLaunchCheckbox->text(),
              QStringLiteral("Show this window when Audio Wendle launches"));

    platform::Window* window = controller->window();
    shell_testing::expectBareTitleBar(window);
    // The title-bar style hides the title, yet the window still has one set.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Audio Wendle")) << "a window without a name";

    // instantiate builds a new controller and a new content controller on every call; it does not
    // hand back the fixture's.
    std::unique_ptr<WelcomeWindowController> second(WelcomeWindowController::instantiate());
    EXPECT_NE(second.get(), controller.get());
    EXPECT_NE(second->contentViewController(), controller->contentViewController());
}

TEST_F(WelcomeWindow, DoubleClickOpensTheSelectedRecentDocument)
{
    const QString first = QStringLiteral("/Music/first.mp3");
    const QString second = QStringLiteral("/Music/second.mp3");
    setRecent({first, second});
    show();

    // Nothing selected: nothing opens, the window stays.
    doubleClickRow(-1);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(platform::DocumentController::shared().documents().isEmpty());

    // Double-clicking row 1 opens the second path and hides the window. ShellTest's factory makes
    // the document without reading the file, so the made-up path is enough.
    doubleClickRow(1);
    EXPECT_FALSE(controller->window()->isVisible());
    const auto documents = platform::DocumentController::shared().documents();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(documents.first()->fileURL(), QUrl::fromLocalFile(second));
}

TEST_F(WelcomeWindow, ReturnOpensTheSelectedRecentDocument)
{
    const QString second = QStringLiteral("/Music/second.mp3");
    setRecent({QStringLiteral("/Music/first.mp3"), second});
    show();
    // Focus and selection are set directly, so the Return key reaches the table with row 1
    // selected.
    content->tableView->setFocus();
    content->tableView->selectRow(1);
    QTest::keyClick(content->tableView, Qt::Key_Return);
    EXPECT_FALSE(controller->window()->isVisible());
    const auto documents = platform::DocumentController::shared().documents();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(documents.first()->fileURL(), QUrl::fromLocalFile(second));
}

// Another program may store any number of recent documents; the window shows ten.
TEST_F(WelcomeWindow, TabVisitsEveryControlAndComesBackRound)
{
    setRecent({QStringLiteral("/Music/first.mp3"), QStringLiteral("/Music/second.mp3")});
    show();
    // Key events go to the active window, so the test waits until the window really is active
    // before it moves focus.
    controller->window()->activateWindow();
    ASSERT_TRUE(testing_support::runUntil([&] { return QApplication::activeWindow() == controller->window(); }));
    QWidget* first = content->openFileButton;
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testing_support::runUntil([&] { return first->hasFocus(); }));
    content->tableView->selectRow(0);
    // tabRound comes back empty when Tab got stuck or never returned to first; otherwise it holds
    // the controls reached on the way.
    const QList<QWidget*> visited = testing_support::tabRound(first);
    ASSERT_FALSE(visited.isEmpty()) << "Tab got stuck or never came back round";
    for (QWidget* control : std::initializer_list<QWidget*>{content->newPlaylistButton, content->visitKorvaneButton,
                                                            content->showWelcomeWindowAtLaunchCheckbox, content->tableView})
        EXPECT_TRUE(visited.contains(control)) << "not visited: " << control->objectName().toStdString();
}

TEST_F(WelcomeWindow, ALongStoredListShowsItsFirstTenEntries)
{
    QStringList paths;
    // Five hundred stored entries, far past the limit. The table keeps the first ten, so its last
    // row, index 9, is track 9.
    for (int i = 0; i < 500; ++i)
        paths.append(QStringLiteral("/Music/track %1.mp3").arg(i));
    setRecent(paths);
    show();
    ASSERT_EQ(content->tableView->model()->rowCount(), 10);
    EXPECT_EQ(content->tableView->model()->index(9, 0).data().toString(), QStringLiteral("track 9"));
}

TEST_F(WelcomeWindow, TheRecentListStartsBelowTheTitleBar)
{
    setRecent({QStringLiteral("/Music/first.mp3")});
    show();
    platform::Window* window = controller->window();
    const QRect firstRow = content->tableView->visualRect(content->tableView->model()->index(0, 0));
    // The first row's top-left corner is mapped from the viewport into window coordinates.
    // QRect::bottom() is one less than the lower edge, hence the +1 when comparing with the title
    // bar.
    const QPoint top = content->tableView->viewport()->mapTo(window, firstRow.topLeft());
    EXPECT_GE(top.y(), window->titleBar()->geometry().bottom() + 1);
}

// 1280x800 at twice the scale, and a little less for a panel: every text is shown whole,
// inside the window and clear of the title bar, and the heading keeps one line at full size.
TEST_F(WelcomeWindow, ItsTextsFitTheAreaOfASmallScreen)
{
    setRecent({QStringLiteral("/Music/first.mp3")});
    show();
    platform::Window* window = controller->window();
    // heightForWidth with an unbounded width is the heading's height on one line; equal heights
    // mean the heading has not wrapped.
    EXPECT_EQ(content->welcomeLabel->height(), content->welcomeLabel->heightForWidth(QWIDGETSIZE_MAX))
        << "the heading wraps in a window of its natural size";
    for (const QSize area : {QSize(640, 400), QSize(620, 370)}) {
        window->resize(area);
        QApplication::processEvents();
        // A window whose minimum size exceeds the area keeps the larger size; these asserts catch
        // that before any text is checked.
        ASSERT_LE(window->width(), area.width());
        ASSERT_LE(window->height(), area.height());
        const QList<QWidget*> texts{content->welcomeLabel, content->versionLabel, content->openFileButton,
                                    content->newPlaylistButton, content->visitKorvaneButton,
                                    content->showWelcomeWindowAtLaunchCheckbox};
        for (QWidget* text : texts) {
            const std::string name = text->objectName().toStdString() + " at " + std::to_string(area.width());
            // The widget's origin mapped into the window, plus its size, gives its frame in window
            // coordinates, which can be tested against window->rect().
            const QRect frame(text->mapTo(window, QPoint(0, 0)), text->size());
            EXPECT_TRUE(window->rect().contains(frame)) << name << " lies outside the window";
            EXPECT_GE(frame.top(), window->titleBar()->height()) << name << " lies under the title bar";
            // A wrapping text needs its minimum width and the height it takes at its current
            // width; any other text needs its full size hint.
            const QSize needed = text->hasHeightForWidth()
                                     ? QSize(text->minimumSizeHint().width(), text->heightForWidth(text->width()))
                                     : text->sizeHint();
            EXPECT_GE(text->width(), needed.width()) << name << " is cut at its side";
            EXPECT_GE(text->height(), needed.height()) << name << " is cut at its foot";
        }
    }
}

TEST_F(WelcomeWindow, DoubleClickWithoutRecentDocumentsDoesNothing)
{
    show();
    doubleClickRow(-1);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(platform::DocumentController::shared().documents().isEmpty());
}

TEST_F(WelcomeWindow, ButtonsCloseTheWindowFirst)
{
    show();
    // New playlist hides the window and makes one untitled document, whose file URL is empty.
    QTest::mouseClick(content->newPlaylistButton, Qt::LeftButton);
    EXPECT_FALSE(controller->window()->isVisible());
    const auto documents = platform::DocumentController::shared().documents();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_TRUE(documents.first()->fileURL().isEmpty());

    // Each button hid the window, so it is shown again. The open panel is rejected here, and the
    // window stays hidden afterwards.
    show();
    QTest::mouseClick(content->openFileButton, Qt::LeftButton);
    EXPECT_FALSE(controller->window()->isVisible());
    platform::OpenPanel* panel = platform::DocumentController::shared().openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    panel->reject();
    EXPECT_FALSE(controller->window()->isVisible());

    // links is made before the click, so the link the button hands to the desktop lands in its
    // list. Unlike the other two buttons, this one leaves the window visible.
    OpenedLinks links;
    show();
    QTest::mouseClick(content->visitKorvaneButton, Qt::LeftButton);
    EXPECT_EQ(links.urls, QList<QUrl>{WelcomeViewController::makerWebSite});
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(WelcomeWindow, CheckboxIsTheLaunchPreference)
{
    auto& defaults = platform::UserDefaults::standard();
    QCheckBox& checkbox = *content->showWelcomeWindowAtLaunchCheckbox;
    // The reset defaults leave the preference unset, which reads as unchecked. Setting it in the
    // defaults updates the checkbox at once.
    EXPECT_FALSE(checkbox.isChecked());
    defaults.setBool(UserDefaultKeys::showWelcomeWindowAtLaunch, true);
    EXPECT_TRUE(checkbox.isChecked());
    show();
    QTest::mouseClick(&checkbox, Qt::LeftButton);
    EXPECT_FALSE(checkbox.isChecked());
    // Unchecking stores an explicit false: afterwards the key holds a value instead of being
    // absent.
    EXPECT_FALSE(defaults.boolForKey(UserDefaultKeys::showWelcomeWindowAtLaunch));
    EXPECT_TRUE(defaults.object(UserDefaultKeys::showWelcomeWindowAtLaunch).isValid());
}

} // namespace
