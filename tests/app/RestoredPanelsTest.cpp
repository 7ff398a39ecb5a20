/*
 * Runs the same window restoration tests for both the inspector and the equalizer through a typed
 * test suite. Each trait struct gives a controller type, the AppDelegate field that keeps its
 * restored controller, and identifiers that must not restore it. The fixture points XDG_STATE_HOME
 * at a fresh temporary directory and resets user defaults before each test, and in teardown it
 * closes the windows and deletes both kept controllers. The last test saves a window that was
 * opened directly and brings it back through restoreAll.
 */
#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "app/InspectorWindowController.h"
#include "app/ShellControllers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRestoration.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What the restoration's completion heard.
struct Restored {
    bool called = false;
    QPointer<platform::Window> window;
};

// The inspector and the equalizer: the same rule with their own names and delegate field.
struct Inspector {
    using Controller = InspectorWindowController;
    // A pointer to a member of AppDelegate, which kept() reads as delegate.*field.
    static constexpr auto field = &AppDelegate::restoredInspectorWindowController;
    // Near misses: other case, a longer name, the other panel's identifier, and an empty string.
    static QStringList others() { return {"inspector", "INSPECTOR", "Inspector Window", "Equalizer", ""}; }
};
struct Equalizer {
    using Controller = EqualizerWindowController;
    static constexpr auto field = &AppDelegate::restoredEqualizerWindowController;
    static QStringList others() { return {"equalizer", "EQUALIZER", "Equalizer Window", "Inspector", ""}; }
};

template <class Panel>
class RestoredPanelTest : public ::testing::Test {
protected:
    using Controller = typename Panel::Controller;

    void SetUp() override
    {
        ASSERT_TRUE(state.isValid());
        // encodeName turns the temporary path into the 8-bit file-name encoding that qputenv
        // expects.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        platform::UserDefaults::standard().resetForTesting();
        registerAppScenes();
    }
    void TearDown() override
    {
        platform::Application::shared().setDelegate(nullptr);
        // Closes every window so a restored one cannot carry over into the next test.
        for (QWidget* w : platform::Application::shared().windows())
            w->close();
        delete delegate.restoredInspectorWindowController;
        delete delegate.restoredEqualizerWindowController;
        delegate.restoredInspectorWindowController = nullptr;
        delegate.restoredEqualizerWindowController = nullptr;
        qunsetenv("XDG_STATE_HOME");
    }
    Restored restore(const QString& identifier)
    {
        Restored heard;
        Controller::restoreWindowWithIdentifier(identifier, platform::StateCoder(),
                                                [&heard](platform::Window* window) {
                                                    heard.called = true;
                                                    heard.window = window;
                                                });
        return heard;
    }
    // The controller the delegate kept for this panel type, or null when nothing was restored.
    Controller* kept() const { return delegate.*Panel::field; }

    QTemporaryDir state;
    AppDelegate delegate;
};

using Panels = ::testing::Types<Inspector, Equalizer>;
TYPED_TEST_SUITE(RestoredPanelTest, Panels);

TYPED_TEST(RestoredPanelTest, OnlyTheExactIdentifierRestoresAndOnlyOncePerProcess)
{
    using Controller = typename TypeParam::Controller;
    platform::Application::shared().setDelegate(&this->delegate);
    // The frame is stored under the controller's autosave name as x, y, width and height.
    platform::UserDefaults::standard().setString(QStringLiteral("NSWindow Frame ") + Controller::frameAutosaveName,
                                                 QStringLiteral("40 60 640 380"));
    for (const QString& other : TypeParam::others()) {
        const Restored heard = this->restore(other);
        EXPECT_TRUE(heard.called) << other.toStdString();
        EXPECT_EQ(heard.window, nullptr) << other.toStdString();
        EXPECT_EQ(this->kept(), nullptr) << other.toStdString();
    }

    const Restored first = this->restore(Controller::restorationIdentifier);
    ASSERT_TRUE(first.called);
    ASSERT_NE(first.window, nullptr);
    Controller* kept = this->kept();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->window(), first.window.data());
    EXPECT_TRUE(first.window->isVisible());
    EXPECT_EQ(first.window->geometry(), QRect(40, 60, 640, 380)) << "the frame saved under the autosave name";
    EXPECT_EQ(platform::Application::shared().windows().value(0), first.window.data()) << "in front";

    // Closing the restored window keeps its controller; a second request restores nothing.
    first.window->close();
    const Restored second = this->restore(Controller::restorationIdentifier);
    EXPECT_TRUE(second.called);
    EXPECT_EQ(second.window, nullptr);
    EXPECT_EQ(this->kept(), kept);
}

TYPED_TEST(RestoredPanelTest, AnotherKindOfApplicationDelegateRestoresNothing)
{
    QObject otherDelegate;
    platform::Application::shared().setDelegate(&otherDelegate);
    const Restored heard = this->restore(TypeParam::Controller::restorationIdentifier);
    EXPECT_TRUE(heard.called);
    EXPECT_EQ(heard.window, nullptr);
    EXPECT_EQ(this->kept(), nullptr);
}

// The whole way round: a window opened from the menu is saved with its identifier and
// class, and the next launch's restoration brings it back through its controller.
TYPED_TEST(RestoredPanelTest, AWindowOpenedFromTheMenuComesBackAtTheNextLaunch)
{
    using Controller = typename TypeParam::Controller;
    // The window is shown at a known geometry, saved, then closed and deleted, so only the saved
    // state can bring it back.
    std::unique_ptr<Controller> shown(Controller::instantiate());
    shown->window()->setGeometry(QRect(120, 90, 600, 420));
    shown->window()->show();
    platform::windowRestoration::saveNow();
    shown->window()->close();
    shown.reset();

    // The AppDelegate is set only after saving, since restoration needs it to keep the restored
    // controller.
    platform::Application::shared().setDelegate(&this->delegate);
    platform::windowRestoration::restoreAll();
    Controller* kept = this->kept();
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->window(), nullptr);
    EXPECT_TRUE(kept->window()->isVisible());
    EXPECT_EQ(kept->window()->geometry(), QRect(120, 90, 600, 420));
}

} // namespace
