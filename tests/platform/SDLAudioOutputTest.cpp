#include "platform/audio/SDLAudioOutput.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {

constexpr char exitChildVariable[] = "WENDLE_SDL_EXIT_CHILD";
constexpr char exitReport[] = "at exit:";

struct CountingSource final : AudioRenderSource {
    std::atomic<int> renders{0};
    void renderOutput(float* const* planes, int channelCount, std::uint32_t frameCount) override
    {
        for (int c = 0; c < channelCount; ++c)
            std::fill(planes[c], planes[c] + frameCount, 0.0f);
        renders.fetch_add(1);
    }
};

// Left playing when the child's main returns; reachable, so never taken for a leak.
CountingSource* leftSource = nullptr;
SDLAudioOutput* leftOutput = nullptr;

// Registered after SDL was set up, so it runs once main has returned and before any static
// destructor of what was made before it.
void reportAtExit()
{
    // What an engine still running at exit asks of its output.
    leftOutput->setAudible(true);
    std::printf("%s audio=%d lost=%d\n", exitReport, SDL_WasInit(SDL_INIT_AUDIO) != 0 ? 1 : 0,
                leftOutput->isLost() ? 1 : 0);
    std::fflush(stdout);
}

} // namespace

TEST(SDLAudioOutput, ADeviceLeftOpenAtExitIsClosedAndSDLHasQuitBeforeMainReturns)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(exitChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SDLAudioOutputExitChild.*"), QStringLiteral("--gtest_brief=1")});
    ASSERT_TRUE(child.waitForStarted(30000));
    // A hang at exit is the fault: far more than a loaded machine takes.
    const bool ended = testing_support::runUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    ASSERT_TRUE(ended) << "the child did not end:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // SDL has quit, its device threads joined, and the output refuses to open again; the
    // thread still opening and closing it did not race SDL's end.
    EXPECT_TRUE(output.contains(QStringLiteral("%1 audio=0 lost=1").arg(QLatin1String(exitReport)))) << output.toStdString();
}

// The child of the test above: it runs only when started by it.
TEST(SDLAudioOutputExitChild, LeavesADeviceOpen)
{
    if (qEnvironmentVariableIsEmpty(exitChildVariable))
        GTEST_SKIP() << "started only as the child of the exit test";
    leftSource = new CountingSource;
    leftOutput = new SDLAudioOutput;
    ASSERT_TRUE(leftOutput->start(AudioFormat{44100, 2}, *leftSource));
    ASSERT_TRUE(testing_support::runUntil([] { return leftSource->renders.load() > 0; }, std::chrono::seconds(60)));
    ASSERT_EQ(std::atexit(reportAtExit), 0);
    // As an engine's callback thread still running lets the device rest and wakes it,
    // through the program's end.
    std::thread([] {
        for (;;) {
            leftOutput->setAudible(false);
            leftOutput->setAudible(true);
        }
    }).detach();
}
