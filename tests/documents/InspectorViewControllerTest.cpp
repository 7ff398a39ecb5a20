/*
 * Tests an inspector panel that shows facts about the main window's document: title, duration,
 * format, size and data rate. It reaches them through the document's player view controller and
 * its audio player. The fixture gives two documents each a player from a fixture file and attaches
 * them to two window controllers, with a third window that has no document. Each test shows a
 * window and waits through settle() until it is main and key, then opens the inspector. The tests
 * check what the fields show, when the document's object controller commits edits, how long values
 * are elided, how captions label fields for accessibility, and how the panel window is configured.
 */
#include "app/AppScenes.h"
#include "app/InspectorWindowController.h"
#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "documents/EditingScenes.h"
#include "documents/InspectorViewController.h"
#include "engine/AudioPlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Document.h"
#include "platform/ui/ElidedLineEdit.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using testing_support::fixture;
using testing_support::runUntil;

// The document's player controller as the inspector's key paths reach it.
class InspectedPlayerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(AudioPlayer* audioPlayer READ audioPlayerObject NOTIFY audioPlayerChanged)
public:
    // The player, shared with whoever opened it. The property getter hands out a raw pointer, and
    // ownership stays here.
    std::shared_ptr<AudioPlayer> player;
    AudioPlayer* audioPlayerObject() const { return player.get(); }
    void setPlayer(std::shared_ptr<AudioPlayer> p)
    {
        // Emitting audioPlayerChanged lets observers of the key path read the new player. The
        // inspector's fields follow a player swapped in without a window switch because of this.
        player = std::move(p);
        emit audioPlayerChanged();
    }
signals:
    void audioPlayerChanged();
};

class InspectedDocument : public platform::Document {
    Q_OBJECT
    Q_PROPERTY(QObject* playerViewController READ playerViewController CONSTANT)
public:
    InspectedPlayerController controller;
    // Exposed as a CONSTANT property, since the controller is a member that lives as long as the
    // document.
    QObject* playerViewController() { return &controller; }
    // Accepts any file, so the document never fails to read.
    std::expected<void, platform::Error> readFromURL(const QUrl&, const QString&) override { return {}; }
};

namespace {

std::shared_ptr<AudioPlayer> openPlayer(const QString& name)
{
    // Opens the player for decoding only. On failure it records a test failure and returns
    // nullptr, so the fixture can still be built.
    auto made = AudioPlayer::create(fixture(name), AudioPlayer::Setup::DecodingOnly);
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
}

class InspectorViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scenes must be registered before the inspector or any panel is instantiated from a
        // storyboard.
        registerAppScenes();
        registerEditingScenes();
        first.controller.setPlayer(openPlayer(QStringLiteral("export/stereo-12s.flac")));
        second.controller.setPlayer(openPlayer(QStringLiteral("export/stereo-3s.flac")));
        firstWindow.setDocument(&first);
        secondWindow.setDocument(&second);
        // Different titles tell the windows apart in failure messages and window lists.
        firstWindow.window()->setWindowTitle(QStringLiteral("first"));
        secondWindow.window()->setWindowTitle(QStringLiteral("second"));
    }
    void TearDown() override
    {
        // The panel is hidden before it is deleted, and panel stays null in tests that never open
        // it.
        if (panel)
            panel->window()->hide();
        delete panel;
        firstWindow.close();
        secondWindow.close();
        welcome.close();
    }

    InspectorViewController* openInspector()
    {
        // Stored in `panel` so TearDown hides and deletes it, whichever test opened it.
        panel = InspectorWindowController::instantiate();
        panel->showWindow();
        // Waits up to 10 seconds for the panel to become the active window. The inspector then
        // starts observing with the panel key and the document window still main.
        EXPECT_TRUE(runUntil([&] { return QApplication::activeWindow() == panel->window(); }, 10s));
        auto* inspector = qobject_cast<InspectorViewController*>(panel->contentViewController());
        EXPECT_NE(inspector, nullptr);
        return inspector;
    }

    // Waits until the window is main and key, its activation delivered.
    static bool settle(platform::WindowController& controller)
    {
        return runUntil([&] {
            return platform::Application::shared().mainWindow() == controller.window()
                && QApplication::activeWindow() == controller.window();
        }, 10s);
    }

    // The documents are declared before the window controllers, so members are destroyed in
    // reverse order: the window controllers go first, while their documents still exist.
    InspectedDocument first;
    InspectedDocument second;
    platform::WindowController firstWindow;
    platform::WindowController secondWindow;
    platform::WindowController welcome; // a main window without a document
    InspectorWindowController* panel = nullptr;
};

TEST_F(InspectorViewControllerTest, FollowsTheMainWindowsDocumentAndCommitsOnlyOnASwitch)
{
    firstWindow.showWindow();
    ASSERT_TRUE(settle(firstWindow));
    InspectorViewController* inspector = openInspector();
    ASSERT_NE(inspector, nullptr);
    // The observation starts with the current main window.
    EXPECT_EQ(inspector->inspectedDocument(), &first);
    EXPECT_EQ(inspector->titleField()->text(), QStringLiteral("Fixture Title"));
    EXPECT_EQ(inspector->durationField()->text(), QStringLiteral("00:12"));
    EXPECT_EQ(inspector->descriptionField()->text(), first.controller.player->description());
    EXPECT_EQ(inspector->dataSizeField()->text(), first.controller.player->dataSize());
    EXPECT_EQ(inspector->dataRateField()->text(), first.controller.player->dataRate());
    EXPECT_FALSE(inspector->dataRateField()->text().isEmpty());

    // The panel gives up being key first, so that only the switches commit below.
    QSignalSpy commits(inspector->documentObjectController(), &platform::ObjectController::editingCommitted);
    QSignalSpy changes(inspector, &InspectorViewController::inspectedDocumentChanged);
    // Making the document window key again takes key from the panel. The commit from the panel
    // resigning therefore happens before `before` is read.
    firstWindow.window()->makeKeyAndOrderFront();
    ASSERT_TRUE(settle(firstWindow));
    EXPECT_EQ(inspector->inspectedDocument(), &first);
    qsizetype before = commits.count();

    secondWindow.showWindow();
    ASSERT_TRUE(settle(secondWindow));
    EXPECT_EQ(inspector->inspectedDocument(), &second);
    // Exactly one commit comes from switching to the second document.
    EXPECT_EQ(commits.count(), before + 1) << "the pending edit is committed before the switch";
    EXPECT_EQ(inspector->titleField()->text(), QStringLiteral("Short"));
    EXPECT_EQ(inspector->durationField()->text(), QStringLiteral("00:03"));

    // The same document again: set again, nothing committed.
    const qsizetype changesBefore = changes.count();
    before = commits.count();
    // Re-running the update with the same document emits the change signal once more but commits
    // nothing.
    inspector->updateInspectedDocument();
    EXPECT_EQ(changes.count(), changesBefore + 1);
    EXPECT_EQ(commits.count(), before);

    // The fields follow the player the document's controller has now.
    second.controller.setPlayer(openPlayer(QStringLiteral("export/stereo-12s.flac")));
    EXPECT_EQ(inspector->titleField()->text(), QStringLiteral("Fixture Title"));

    // A main window without a document: nothing to inspect, and a switch from nothing
    // commits nothing.
    welcome.showWindow();
    ASSERT_TRUE(settle(welcome));
    EXPECT_EQ(inspector->inspectedDocument(), nullptr);
    EXPECT_TRUE(inspector->titleField()->text().isEmpty());
    EXPECT_TRUE(inspector->durationField()->text().isEmpty());
    before = commits.count();
    // Leaving the window with no document for a document window commits nothing, since nothing was
    // inspected before.
    firstWindow.window()->makeKeyAndOrderFront();
    ASSERT_TRUE(settle(firstWindow));
    EXPECT_EQ(inspector->inspectedDocument(), &first);
    EXPECT_EQ(commits.count(), before);
}

TEST_F(InspectorViewControllerTest, ALongValueShowsItsStartAndHasItsFullTextAsToolTip)
{
    firstWindow.showWindow();
    ASSERT_TRUE(settle(firstWindow));
    InspectorViewController* inspector = openInspector();
    ASSERT_NE(inspector, nullptr);
    auto* field = qobject_cast<platform::ElidedLineEdit*>(inspector->descriptionField());
    ASSERT_NE(field, nullptr);
    const QString full = first.controller.player->description();
    ASSERT_GT(full.size(), 8);
    // Six characters of the value plus 20 pixels is too narrow for the whole value, which forces
    // elision.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(full.left(6)) + 20);
    // Waits for the layout to apply the fixed width before the displayed text is read.
    ASSERT_TRUE(runUntil([&] { return field->width() < field->fontMetrics().horizontalAdvance(full); }, 10s));

    const QString shown = field->displayedText();
    EXPECT_TRUE(shown.startsWith(full.left(2))) << shown.toStdString();
    // U+2026 is the horizontal ellipsis, which ends a value cut at its end.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), full.size());
    // Elision changes only what is drawn; the text and tooltip keep the full value.
    EXPECT_EQ(field->text(), full);
    EXPECT_EQ(field->toolTip(), full);
    // With focus the line edit draws it, scrolled to the start.
    EXPECT_EQ(field->cursorPosition(), 0);

    // A value that fits shows whole.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(full) + 40);
    // The extra 40 pixels leave room to spare, so the whole value fits once the width has been
    // applied.
    ASSERT_TRUE(runUntil([&] { return field->width() > field->fontMetrics().horizontalAdvance(full) + 20; }, 10s));
    EXPECT_EQ(field->displayedText(), full);
}

// A screen reader reads each value with its caption ("Title:"), not as a nameless text.
TEST_F(InspectorViewControllerTest, EachFieldIsLabelledByItsCaption)
{
    firstWindow.showWindow();
    ASSERT_TRUE(settle(firstWindow));
    InspectorViewController* inspector = openInspector();
    ASSERT_NE(inspector, nullptr);
    const std::pair<QLineEdit*, const char*> fields[] = {
        {inspector->titleField(), "Title:"},       {inspector->descriptionField(), "Format:"},
        {inspector->dataSizeField(), "Size:"},     {inspector->dataRateField(), "Data rate:"},
        {inspector->durationField(), "Duration:"},
    };
    for (const auto& [field, caption] : fields) {
        SCOPED_TRACE(caption);
        ASSERT_NE(field, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        // The field's own name is the caption, and exactly one Label relation points to an element
        // with the same name.
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(caption));
        const auto labels = accessible->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.first().first->text(QAccessible::Name), QString::fromUtf8(caption));
    }
}

TEST_F(InspectorViewControllerTest, ResigningKeyCommitsAndNoMainWindowInspectsNothing)
{
    InspectorViewController* inspector = openInspector();
    ASSERT_NE(inspector, nullptr);
    // No document window was shown, so there is no main window and nothing to inspect.
    EXPECT_EQ(platform::Application::shared().mainWindow(), nullptr);
    EXPECT_EQ(inspector->inspectedDocument(), nullptr);
    EXPECT_TRUE(inspector->titleField()->text().isEmpty());

    QSignalSpy commits(inspector->documentObjectController(), &platform::ObjectController::editingCommitted);
    // Sending a deactivate event straight to the panel's window simulates it resigning key. The
    // spy then sees exactly one commit.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(panel->window(), &deactivate);
    EXPECT_EQ(commits.count(), 1);
}

TEST_F(InspectorViewControllerTest, PanelFloatsAndIsRestorableUnderItsOwnNames)
{
    // The panel is instantiated but never shown; the checks read only how its window is
    // configured.
    panel = InspectorWindowController::instantiate();
    platform::Window* window = panel->window();
    EXPECT_EQ(window->identifier(), InspectorWindowController::restorationIdentifier);
    EXPECT_EQ(window->restorationClass(), InspectorWindowController::restorationClassName);
    EXPECT_TRUE(window->isRestorable());
    EXPECT_EQ(window->frameAutosaveName(), QStringLiteral("Inspector Window"));
    // The panel can't become main, so showing it leaves the document window main.
    EXPECT_FALSE(window->canBecomeMain());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Equalizer, preferences and about are panels: while one is key, the document in front
// stays main and the inspector keeps showing it.
TEST_F(InspectorViewControllerTest, APanelBeingKeyLeavesTheFrontDocumentInspected)
{
    const QString panels[] = {StoryboardIdentifiers::equalizerWindowController,
                              StoryboardIdentifiers::preferencesWindowController,
                              StoryboardIdentifiers::aboutWindowController};
    firstWindow.showWindow();
    ASSERT_TRUE(settle(firstWindow));
    InspectorViewController* inspector = openInspector();
    ASSERT_NE(inspector, nullptr);
    for (const QString& identifier : panels) {
        SCOPED_TRACE(identifier.toStdString());
        std::unique_ptr<platform::WindowController> other(
            platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
                .instantiate<platform::WindowController>(identifier));
        ASSERT_NE(other, nullptr);
        other->showWindow();
        other->window()->makeKeyAndOrderFront();
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == other->window(); }, 10s));
        // Runs the events queued with the activation, so the main window and the inspector are
        // checked after they have reacted.
        QApplication::processEvents();
        EXPECT_EQ(platform::Application::shared().mainWindow(), firstWindow.window());
        EXPECT_EQ(inspector->inspectedDocument(), &first);
        EXPECT_EQ(inspector->titleField()->text(), QStringLiteral("Fixture Title"));
        EXPECT_EQ(inspector->durationField()->text(), QStringLiteral("00:12"));
        other->window()->hide();
    }
}

} // namespace

#include "InspectorViewControllerTest.moc"
