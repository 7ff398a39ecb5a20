/*
 * Shared fixtures for the shell's window tests. ShellTest resets the user defaults and the
 * equalizer singletons and installs a document factory before each test; afterwards it removes and
 * deletes every document, closes every top-level widget and resets the singletons again.
 * WindowTest builds on it: it makes one window controller from a given factory and casts the
 * controller's content to the expected type. Tests call show() only when they need the window on
 * screen. OpenedLinks catches links handed to the desktop, and the scene registration runs once
 * per process.
 */
#pragma once

#include "app/AppScenes.h"
#include "engine/AudioEqualizer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Document.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace shell_testing {

inline void registerScenesOnce()
{
    // A function-local static is initialized only once, so the scenes register once per process
    // even though every test's SetUp calls this.
    static const bool registered = [] {
        registerAppScenes();
        return true;
    }();
    (void)registered;
}

// Links the program hands to the desktop, kept instead of opened.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    OpenedLinks()
    {
        // Registering this object for each scheme makes QDesktopServices::openUrl call the open
        // slot instead of the desktop's handler. The destructor unregisters the schemes so later
        // tests get normal link handling.
        for (const char* scheme : {"http", "https", "appstream"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedLinks() override
    {
        for (const char* scheme : {"http", "https", "appstream"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A document that reads any file and keeps where it came from.
class RecordingDocument : public platform::Document {
public:
    std::expected<void, platform::Error> readFromURL(const QUrl&, const QString&) override { return {}; }
};

// Fresh preferences and equalizer, every top-level window and document gone afterwards.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerScenesOnce();
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
        // During a test the controller makes every document as a RecordingDocument, whose read
        // always succeeds, so opening paths that do not exist still yields a document.
        platform::DocumentController::shared().setDocumentFactory([] { return new RecordingDocument; });
    }
    void TearDown() override
    {
        auto& controller = platform::DocumentController::shared();
        // Each document is removed from the controller before it is deleted, so the controller's
        // list never holds a deleted pointer.
        for (platform::Document* document : controller.documents()) {
            controller.removeDocument(document);
            delete document;
        }
        controller.setDocumentFactory({});
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
        // Lets the queued close handling run before the singletons are reset for the next test.
        QApplication::processEvents();
        platform::UserDefaults::standard().resetForTesting();
        AudioEqualizer::shared().resetForTesting();
    }
};

// One window of the shell from its factory, with its content controller, closed afterwards.
template <class Controller, class Content>
class WindowTest : public ShellTest {
protected:
    explicit WindowTest(std::function<Controller*()> make) : make_(std::move(make)) {}

    void SetUp() override
    {
        ShellTest::SetUp();
        // The controller is made after the base SetUp, so it sees fresh defaults and the
        // registered scenes. ASSERT_NE ends SetUp if the content is not a Content.
        controller.reset(make_());
        content = dynamic_cast<Content*>(controller->contentViewController());
        ASSERT_NE(content, nullptr);
    }
    void TearDown() override
    {
        // The window controller goes first, while the document controller and the defaults it may
        // use are still in place.
        controller.reset();
        ShellTest::TearDown();
    }
    void show()
    {
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    std::unique_ptr<Controller> controller;
    Content* content = nullptr;

private:
    std::function<Controller*()> make_;
};

// The welcome and about windows' style: content under a transparent title bar without a
// title, only the close button.
inline void expectBareTitleBar(const platform::Window* window)
{
    EXPECT_TRUE(window->titlebarAppearsTransparent());
    EXPECT_FALSE(window->isTitleVisible());
    EXPECT_TRUE(window->hasFullSizeContentView());
    EXPECT_TRUE(window->isStandardButtonHidden(platform::Window::StandardButton::Miniaturize));
    EXPECT_TRUE(window->isStandardButtonHidden(platform::Window::StandardButton::Zoom));
    EXPECT_FALSE(window->isStandardButtonHidden(platform::Window::StandardButton::Close));
}

} // namespace shell_testing
