#pragma once

#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace player_testing {

// Ordinary files are waited for as long as they take: only a file that does not answer is
// told by time, and a loaded machine must not make an ordinary one look like it. Tests of
// files that do not answer ask for the program's own waits.
inline void waitForOrdinaryFiles()
{
    PlayerViewController::openingWait = std::chrono::minutes(1);
    Document::quietReadingWait = std::chrono::minutes(1);
}

class OrdinaryFileWaits : public ::testing::Environment {
public:
    void SetUp() override { waitForOrdinaryFiles(); }
};
inline ::testing::Environment* const ordinaryFileWaits = ::testing::AddGlobalTestEnvironment(new OrdinaryFileWaits);


// Stands for the decoding libraries still loading, as at launch, while it lives.
class DecodingLibrariesLoading {
public:
    DecodingLibrariesLoading() { Document::decodingLibrariesLoaded = [] { return false; }; }
    ~DecodingLibrariesLoading() { Document::decodingLibrariesLoaded = Document::defaultDecodingLibrariesLoaded; }
    DecodingLibrariesLoading(const DecodingLibrariesLoading&) = delete;
    DecodingLibrariesLoading& operator=(const DecodingLibrariesLoading&) = delete;
};

// Player documents offscreen: fresh preferences (no automatic play, no centring), engines
// on manual rendering, every document closed afterwards.
class PlayerDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool registered = [] {
            registerDocumentScenes();
            platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);
            return true;
        }();
        (void)registered;
    }
    void SetUp() override
    {
        auto& defaults = platform::UserDefaults::standard();
        defaults.resetForTesting();
        defaults.setBool(UserDefaultKeys::autoPlayOnOpen, false);
        defaults.setBool(UserDefaultKeys::centerNewWindows, false);
        platform::AudioEngine::setDefaultOutputFactory([] { return std::make_unique<platform::ManualRenderingOutput>(); });
        waitForOrdinaryFiles();
    }
    static void useTheProgramsWaits()
    {
        PlayerViewController::openingWait = PlayerViewController::defaultOpeningWait;
        Document::quietReadingWait = Document::defaultQuietReadingWait;
    }
    void TearDown() override
    {
        closeAll();
        platform::AudioEngine::setDefaultOutputFactory({});
        waitForOrdinaryFiles();
    }
    static void closeAll()
    {
        for (platform::Document* document : platform::DocumentController::shared().documents())
            document->close();
        // Nor an alert left up, which would come in front of the next test's windows.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window) && window->isVisible())
                window->close();
        // A document goes once its window has: the next test must not find it still there.
        EXPECT_TRUE(testing_support::runUntil([] { return platform::DocumentController::shared().documents().isEmpty(); },
                                              std::chrono::seconds(30)))
            << "a document the test opened did not close";
        testing_support::runFor(std::chrono::milliseconds(100));
    }
};

// A file another program holds a write lease on: opening it blocks until the holder lets
// go, as a file on a stuck network mount does, while it reads as an ordinary file.
class HeldFile {
public:
    explicit HeldFile(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::signal(SIGIO, SIG_IGN); // the kernel's call to let go
            const int fd = ::open(name.constData(), O_RDONLY);
            const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
            (void)!::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held;
        ::close(ready[0]);
    }
    ~HeldFile() { release(); }
    bool held() const { return held_; }
    void release()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A held file keeps its opener for the kernel's lease-break time (45 s by default), a
// probe for its limit of 10 s: a window that waits for either shows far beyond the 3 s
// allowed here, an ordinary one within a fraction of it.

// Whether the event loop runs a call posted to it within the deadline.
inline bool eventLoopAnswers(std::chrono::milliseconds deadline)
{
    bool answered = false;
    QTimer::singleShot(0, qApp, [&] { answered = true; });
    return testing_support::runUntil([&] { return answered; }, deadline);
}

} // namespace player_testing
