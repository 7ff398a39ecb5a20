/*
 * Tests how InspectorWindowController restores its panel from a window restoration request. The
 * restore helper runs the request with an empty StateCoder and records what its completion
 * received. Each test starts from reset user defaults with the app scenes registered. The
 * application delegate decides whether anything comes back, and the AppDelegate keeps the restored
 * controller.
 */
#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "app/InspectorWindowController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Window.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// What the restoration's completion heard.
struct Restored {
    bool called = false;
    // QPointer clears itself when the window is destroyed, so a deleted window reads as null.
    QPointer<platform::Window> window;
};

// The completion captures a local by reference, so this helper only works when the completion runs
// before restoreWindowWithIdentifier returns, which is what the tests expect.
Restored restore(const QString& identifier)
{
    Restored heard;
    InspectorWindowController::restoreWindowWithIdentifier(identifier, platform::StateCoder(),
                                                          [&heard](platform::Window* window) {
                                                              heard.called = true;
                                                              heard.window = window;
                                                          });
    return heard;
}

class InspectorRestorationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserDefaults::standard().resetForTesting();
        registerAppScenes();
    }
    void TearDown() override
    {
        // Detaches the delegate, then deletes any controller the restoration left on it, so no
        // later test sees it.
        platform::Application::shared().setDelegate(nullptr);
        delete delegate.restoredInspectorWindowController;
        delegate.restoredInspectorWindowController = nullptr;
    }
    AppDelegate delegate;
};

TEST_F(InspectorRestorationTest, OnlyTheExactIdentifierRestoresAndOnlyOncePerProcess)
{
    platform::Application::shared().setDelegate(&delegate);
    // The stored frame reads as x, y, width and height, and the restored geometry is compared with
    // QRect(40, 60, 640, 380).
    platform::UserDefaults::standard().setString(QStringLiteral("NSWindow Frame Inspector Window"),
                                                 QStringLiteral("40 60 640 380"));
    // Matching is exact: other case, a longer name, another panel's identifier or an empty string
    // each still call the completion, but with a null window and no kept controller.
    for (const char* other : {"inspector", "INSPECTOR", "Inspector Window", "Equalizer", ""}) {
        const Restored heard = restore(QString::fromLatin1(other));
        EXPECT_TRUE(heard.called) << other;
        EXPECT_EQ(heard.window, nullptr) << other;
        EXPECT_EQ(delegate.restoredInspectorWindowController, nullptr) << other;
    }

    const Restored first = restore(QStringLiteral("Inspector"));
    ASSERT_TRUE(first.called);
    ASSERT_NE(first.window, nullptr);
    InspectorWindowController* kept = delegate.restoredInspectorWindowController;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->window(), first.window.data());
    EXPECT_TRUE(first.window->isVisible());
    EXPECT_EQ(first.window->geometry(), QRect(40, 60, 640, 380)) << "the frame saved under the autosave name";
    // value(0) returns null on an empty list instead of failing; the first window must be the
    // restored one.
    EXPECT_EQ(platform::Application::shared().windows().value(0), first.window.data()) << "in front";

    // Closing the restored panel keeps its controller; a second request restores nothing.
    first.window->close();
    const Restored second = restore(QStringLiteral("Inspector"));
    EXPECT_TRUE(second.called);
    EXPECT_EQ(second.window, nullptr);
    EXPECT_EQ(delegate.restoredInspectorWindowController, kept);
}

TEST_F(InspectorRestorationTest, AnotherKindOfApplicationDelegateRestoresNothing)
{
    // A delegate that is not an AppDelegate gets no window, though the completion is still called.
    QObject otherDelegate;
    platform::Application::shared().setDelegate(&otherDelegate);
    const Restored heard = restore(QStringLiteral("Inspector"));
    EXPECT_TRUE(heard.called);
    EXPECT_EQ(heard.window, nullptr);
    EXPECT_EQ(delegate.restoredInspectorWindowController, nullptr);
}

} // namespace
