/*
 * Tests the app delegate's launch flow and its storyboard segues. At launch the delegate shows the
 * welcome window at once, or shows an open panel half a second later when the preference is off;
 * an alert for a launch file that failed to open is answered before either appears. Activation, a
 * file open and a cancelled open panel change which windows show, and a cancelled panel with no
 * other window ends the program. Further tests cover the first-launch flag, the registered
 * defaults, the feedback parameters and the storyboard factories. The fixture resets stored
 * defaults and registers the scenes before each test, then hides windows and deletes open panels
 * afterwards.
 */
#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/Application.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::runUntil;

namespace {

// Counts the visible top-level windows whose controller casts to Controller. When controllerOf
// gives null, the dynamic_cast also gives null, so that window is not counted.
template <class Controller>
int visibleWindowsOf()
{
    int count = 0;
    for (QWidget* w : platform::Application::shared().windows())
        if (w->isVisible() && dynamic_cast<Controller*>(platform::Window::controllerOf(w)))
            ++count;
    return count;
}

// Collects the visible windows that are open panels; hidden panels are left out.
QList<QWidget*> visibleOpenPanels()
{
    QList<QWidget*> panels;
    for (QWidget* w : platform::Application::shared().windows())
        if (platform::OpenPanel::isOpenPanel(w) && w->isVisible())
            panels.append(w);
    return panels;
}

// Runs the event loop past work queued now with the given delay.
void runPast(double seconds)
{
    // The flag's timer fires 0.1 s after the given delay, so runPast(0.5) waits for a 0.6 s
    // deadline. If the flag is still unset after 20 s, the assertion fails and the test stops.
    bool done = false;
    platform::mainQueue::asyncAfter(seconds + 0.1, [&done] { done = true; });
    ASSERT_TRUE(runUntil([&done] { return done; }, 20s));
}

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts each test with stored defaults cleared and the storyboard scenes registered, so
        // the first-launch flag and the welcome preference fall back to their registered defaults.
        platform::UserDefaults::standard().resetForTesting();
        registerAppScenes();
    }
    void TearDown() override
    {
        // Each test's delegate is a local that is already destroyed by the time TearDown runs, so
        // the application's pointer to it is cleared before anything else happens.
        platform::Application::shared().setDelegate(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
        // Open panels are deleted later, and the 10 ms run of the event loop lets those deferred
        // deletions happen before the next test counts panels.
        for (QWidget* panel : QApplication::topLevelWidgets())
            if (platform::OpenPanel::isOpenPanel(panel))
                panel->deleteLater();
        testing_support::runFor(10ms);
    }
    void launch(AppDelegate& delegate)
    {
        platform::Application::shared().setDelegate(&delegate);
        platform::Application::shared().finishLaunching({}, false);
    }
};

TEST_F(AppDelegateTest, WelcomeWindowAtLaunchIsShownOnceAlsoAfterTheDelayedCall)
{
    AppDelegate delegate;
    launch(delegate);
    // The welcome window is shown during finishLaunching itself. runPast then waits out the
    // delayed launch call and checks it adds no second welcome window and no panel.
    EXPECT_EQ(visibleWindowsOf<WelcomeWindowController>(), 1);
    runPast(0.5);
    EXPECT_EQ(visibleWindowsOf<WelcomeWindowController>(), 1);
    EXPECT_TRUE(visibleOpenPanels().isEmpty());
    EXPECT_NE(platform::ValueTransformer::valueTransformerForName(QStringLiteral("DurationTransformer")), nullptr);
}

TEST_F(AppDelegateTest, WithoutTheWelcomePreferenceTheOpenPanelFollowsHalfASecondLater)
{
    AppDelegate delegate;
    platform::UserDefaults::standard().setBool(UserDefaultKeys::showWelcomeWindowAtLaunch, false);
    launch(delegate);
    // With the preference off, finishLaunching shows nothing. The panel appears only after the 0.5
    // s delay.
    EXPECT_TRUE(visibleOpenPanels().isEmpty());
    runPast(0.5);
    EXPECT_EQ(visibleOpenPanels().size(), 1);
    EXPECT_EQ(visibleWindowsOf<WelcomeWindowController>(), 0);
}

// A file of the launch that cannot be opened: its alert is answered before the welcome
// window or the open panel shows, which would cover it while it holds their input.
TEST_F(AppDelegateTest, TheAlertOfAFileThatDidNotOpenAtLaunchIsAnsweredFirst)
{
    // Runs once with the welcome preference on and once with it off. TearDown is called at the end
    // of each pass because both passes share one test; the fixture calls it once more afterwards.
    for (const bool welcome : {true, false}) {
        SCOPED_TRACE(welcome ? "welcome window" : "open panel");
        AppDelegate delegate;
        platform::UserDefaults::standard().setBool(UserDefaultKeys::showWelcomeWindowAtLaunch, welcome);
        platform::Application::shared().setDelegate(&delegate);
        platform::Application::shared().finishLaunching({QStringLiteral("/nonexistent/gone.flac")}, false);
        runPast(0.5);
        const auto shown = [&] { return welcome ? visibleWindowsOf<WelcomeWindowController>() : int(visibleOpenPanels().size()); };
        // The modal alert for the missing file is up, so neither the welcome window nor the panel
        // has been shown yet. Once the alert is accepted, exactly one of them appears, and
        // runPast(0) checks that no second one follows.
        EXPECT_EQ(shown(), 0);
        auto* alert = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(alert && alert->isVisible());
        alert->accept();
        EXPECT_TRUE(runUntil([&] { return shown() == 1; }, 10s));
        runPast(0);
        EXPECT_EQ(shown(), 1);
        TearDown();
    }
}

TEST_F(AppDelegateTest, ActivationWithNothingOnScreenBringsUpTheOpenPanel)
{
    AppDelegate delegate;
    platform::UserDefaults::standard().setBool(UserDefaultKeys::showWelcomeWindowAtLaunch, false);
    launch(delegate);
    runPast(0.5);
    for (QWidget* panel : visibleOpenPanels())
        panel->hide();
    ASSERT_TRUE(visibleOpenPanels().isEmpty());
    // As a second launch without files asks.
    platform::Application::shared().activate();
    // activate() with nothing on screen brings up an open panel again.
    EXPECT_EQ(visibleOpenPanels().size(), 1);
}

// Ending the program ends this test's process: it runs in a child.
TEST(AppDelegateDeathTest, ACancelledOpenPanelWithNoWindowLeftEndsTheProgram)
{
    // The threadsafe style runs the death statement in a re-executed child of the test binary, so
    // a real exit of the program does not end the test run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code tells the cases apart: 3 means the setup did not produce exactly one
    // panel, 0 means the application is terminating after the cancel, and 1 means it is not.
    const auto cancelWith = [](bool keepAWindow) {
        platform::UserDefaults::standard().resetForTesting();
        registerAppScenes();
        AppDelegate delegate;
        platform::UserDefaults::standard().setBool(UserDefaultKeys::showWelcomeWindowAtLaunch, false);
        platform::Application::shared().setDelegate(&delegate);
        platform::Application::shared().finishLaunching({}, false);
        runPast(0.5);
        QWidget other;
        if (keepAWindow)
            other.show();
        const QList<QWidget*> panels = visibleOpenPanels();
        if (panels.size() != 1)
            std::exit(3);
        static_cast<QDialog*>(panels.first())->reject();
        testing_support::runFor(50ms);
        std::exit(platform::Application::shared().isTerminating() ? 0 : 1);
    };
    // With no other window, cancelling the panel makes the application terminate. A visible plain
    // widget counts as a window to return to, so the same cancel does not terminate.
    EXPECT_EXIT(cancelWith(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(cancelWith(true), testing::ExitedWithCode(1), "") << "another window is a way back";
}

TEST_F(AppDelegateTest, ActivationOrdersOutTheOpenPanelAndShowsANewWelcomeWindow)
{
    AppDelegate delegate;
    launch(delegate);
    runPast(0.5);
    // After the welcome window is closed, openDocument(nullptr) brings up an open panel.
    // Activation then hides that panel and shows a welcome window from a new controller, which is
    // why the pointer differs.
    delegate.welcomeWindowController()->close();
    platform::DocumentController::shared().openDocument(nullptr);
    ASSERT_EQ(visibleOpenPanels().size(), 1);
    platform::WindowController* first = delegate.welcomeWindowController();

    platform::Application::shared().activate();
    EXPECT_TRUE(visibleOpenPanels().isEmpty());
    EXPECT_EQ(visibleWindowsOf<WelcomeWindowController>(), 1);
    EXPECT_NE(delegate.welcomeWindowController(), first);
}

TEST_F(AppDelegateTest, OpenFileOrdersOutOpenPanelsAndOpensNothingItself)
{
    AppDelegate delegate;
    platform::Application::shared().setDelegate(&delegate);
    platform::DocumentController::shared().openDocument(nullptr);
    ASSERT_EQ(visibleOpenPanels().size(), 1);
    // applicationOpenFile answers false and closes the visible panel. Refusing the untitled file
    // keeps the document controller from making a blank document.
    EXPECT_FALSE(delegate.applicationOpenFile(QStringLiteral("/tmp/x.mp3")));
    EXPECT_TRUE(visibleOpenPanels().isEmpty());
    EXPECT_FALSE(delegate.applicationShouldOpenUntitledFile());
}

// Each of the two segues is refused only while a window of its own kind is visible. An inspector
// does not block the equalizer, and the welcome segue is not gated by either window.
TEST_F(AppDelegateTest, InspectorAndEqualizerSeguesAreRefusedWhileSuchAWindowIsVisible)
{
    AppDelegate delegate;
    const QString inspector = SegueIdentifiers::showInspector;
    const QString equalizer = SegueIdentifiers::showEqualizer;
    EXPECT_TRUE(delegate.shouldPerformSegue(inspector, nullptr));
    std::unique_ptr<InspectorWindowController> shown(InspectorWindowController::instantiate());
    shown->window()->show();
    EXPECT_FALSE(delegate.shouldPerformSegue(inspector, nullptr));
    EXPECT_TRUE(delegate.shouldPerformSegue(equalizer, nullptr)) << "an inspector does not block the equalizer";
    std::unique_ptr<EqualizerWindowController> eq(EqualizerWindowController::instantiate());
    eq->window()->show();
    EXPECT_FALSE(delegate.shouldPerformSegue(equalizer, nullptr));
    shown->window()->close();
    EXPECT_TRUE(delegate.shouldPerformSegue(inspector, nullptr));
    EXPECT_TRUE(delegate.shouldPerformSegue(SegueIdentifiers::showWelcomeWindow, nullptr));
}

TEST_F(AppDelegateTest, WelcomeSegueKeepsItsDestinationOnlyWhenItIsAWelcomeWindowController)
{
    AppDelegate delegate;
    platform::Application::shared().setDelegate(&delegate);
    // A real welcome segue stores its destination controller. Calling prepareForSegue with a plain
    // WindowController as destination sets the stored controller to null.
    ASSERT_TRUE(platform::Storyboard::performSegue(SegueIdentifiers::showWelcomeWindow, &delegate, nullptr));
    ASSERT_NE(delegate.welcomeWindowController(), nullptr);
    EXPECT_TRUE(delegate.welcomeWindowController()->window()->isVisible());

    auto* other = new platform::WindowController(&delegate);
    platform::Segue segue(SegueIdentifiers::showWelcomeWindow, &delegate, other, platform::Storyboard::SegueKind::Window);
    delegate.prepareForSegue(segue, nullptr);
    EXPECT_EQ(delegate.welcomeWindowController(), nullptr);
}

TEST_F(AppDelegateTest, FirstLaunchIsTheStoredValueOfThisProcessAndIsStoredFalseAfterLaunch)
{
    auto& defaults = platform::UserDefaults::standard();
    {
        // firstLaunch is read when the delegate is constructed and counts only a stored value, so
        // a fresh delegate after the reset reports false. After launch the stored flag becomes
        // false, possibly after a queued write, hence runUntil, and the next delegate reads false.
        AppDelegate first;
        EXPECT_FALSE(first.firstLaunch()) << "a default alone does not count";
    }
    defaults.setBool(UserDefaultKeys::firstLaunch, true);
    AppDelegate delegate;
    EXPECT_TRUE(delegate.firstLaunch());
    launch(delegate);
    EXPECT_TRUE(runUntil([&] { return !defaults.boolForKey(UserDefaultKeys::firstLaunch); }));
    AppDelegate next;
    EXPECT_FALSE(next.firstLaunch());
}

TEST_F(AppDelegateTest, DefaultsResourceGivesEveryPreferenceKeyADefault)
{
    // Constructing the delegate registers the defaults resource, and each listed preference key
    // must then have a value.
    AppDelegate delegate;
    auto& defaults = platform::UserDefaults::standard();
    for (const QString& key : {UserDefaultKeys::showWelcomeWindowAtLaunch, UserDefaultKeys::centerNewWindows,
                               UserDefaultKeys::autoPlayOnOpen, UserDefaultKeys::addToItunes,
                               UserDefaultKeys::equalizerActive, UserDefaultKeys::equalizerPresetIndex,
                               UserDefaultKeys::firstLaunch, UserDefaultKeys::equalizerManualPresetData,
                               UserDefaultKeys::equalizerUserPresetsData})
        EXPECT_TRUE(defaults.contains(key)) << key.toStdString();
}

TEST_F(AppDelegateTest, FeedbackParametersHoldExactlyTheThreeBundleValues)
{
    AppDelegate delegate;
    const QVariantMap parameters = delegate.feedbackParameters();
    // QVariantMap keeps its keys sorted, so the list compares in alphabetical order. The version
    // is only checked to be present, not for its value.
    EXPECT_EQ(parameters.keys(), (QStringList{"application", "identifier", "version"}));
    EXPECT_EQ(parameters.value("application").toString(), QStringLiteral("Audio Wendle"));
    EXPECT_EQ(parameters.value("identifier").toString(), QStringLiteral("org.audiowendle.AudioWendle"));
}

TEST(StoryboardFactories, EachCallMakesANewControllerOfItsScene)
{
    registerAppScenes();
    // instantiate() makes a new controller on every call. Only the welcome scene's identifier
    // contains a space.
    std::unique_ptr<WelcomeWindowController> a(WelcomeWindowController::instantiate());
    std::unique_ptr<WelcomeWindowController> b(WelcomeWindowController::instantiate());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->identifier(), StoryboardIdentifiers::welcomeWindowController);
    std::unique_ptr<SaveEqualizerPresetViewController> s(SaveEqualizerPresetViewController::instantiate());
    std::unique_ptr<ManageEqualizerPresetsViewController> m(ManageEqualizerPresetsViewController::instantiate());
    EXPECT_NE(s.get(), nullptr);
    EXPECT_NE(m.get(), nullptr);
    EXPECT_TRUE(StoryboardIdentifiers::welcomeWindowController.contains(QLatin1Char(' ')));
    for (const QString& single : {StoryboardIdentifiers::inspectorWindowController, StoryboardIdentifiers::equalizerWindowController,
                                  StoryboardIdentifiers::saveEqualizerPresetViewController,
                                  StoryboardIdentifiers::manageEqualizerPresetsViewController})
        EXPECT_FALSE(single.contains(QLatin1Char(' ')));
}

TEST(StoryboardFactoriesDeathTest, AMissingSceneOrASceneOfAnotherClassEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    registerAppScenes();
    const auto storyboard = platform::Storyboard::storyboardWithName(QStringLiteral("Main"));
    // Asking for an unknown scene ends the program with its identifier in the message. Asking for
    // a scene of another class ends it with the actual class name in the message.
    EXPECT_DEATH(storyboard.instantiateController(QStringLiteral("No Such Scene")), "No Such Scene");
    EXPECT_DEATH(storyboard.instantiate<EqualizerWindowController>(StoryboardIdentifiers::inspectorWindowController),
                 "InspectorWindowController");
}

} // namespace
