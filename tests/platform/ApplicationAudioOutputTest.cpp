#include "platform/audio/AudioEngine.h"
#include "platform/ui/ApplicationAudioOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// What a device was asked to do, kept beyond its life.
struct DeviceLog {
    int starts = 0;
    int stops = 0;
    bool running = false;
    AudioFormat format{};
    std::vector<std::pair<bool, bool>> audible;
    int discards = 0;
    std::int64_t latency = 0;
    bool tellsOfLoss = true;
};

class RecordingDevice final : public AudioOutput {
public:
    RecordingDevice(std::shared_ptr<DeviceLog> log, bool fails = false, std::shared_ptr<DeviceLog> fallback = nullptr)
        : log_(std::move(log)), fails_(fails), fallback_(std::move(fallback))
    {
    }
    ~RecordingDevice() override { log_->running = false; }

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource&) override
    {
        ++log_->starts;
        if (fails_)
            return std::unexpected(Error{QStringLiteral("TestDomain"), 1, {}});
        log_->format = format;
        log_->running = true;
        return {};
    }
    void stop() override
    {
        ++log_->stops;
        log_->running = false;
    }
    bool isRunning() const override { return log_->running; }
    void setAudible(bool audible, bool finishQueued) override { log_->audible.emplace_back(audible, finishQueued); }
    void discardQueued() override { ++log_->discards; }
    std::int64_t latencyFrames() override { return log_->latency; }
    bool reportsLoss() const override { return log_->tellsOfLoss; }
    std::unique_ptr<AudioOutput> makeFallback() const override
    {
        return fallback_ ? std::make_unique<RecordingDevice>(fallback_) : nullptr;
    }

private:
    std::shared_ptr<DeviceLog> log_;
    bool fails_;
    std::shared_ptr<DeviceLog> fallback_;
};

struct NoSource final : AudioRenderSource {
    void renderOutput(float* const*, int, std::uint32_t) override {}
};

// Each test begins during a launch and leaves the process launched, with no factory set.
class ApplicationAudioOutput : public ::testing::Test {
protected:
    void SetUp() override { applicationAudioOutput::deferUntilLaunched(); }
    void TearDown() override
    {
        applicationAudioOutput::launched();
        AudioEngine::setDefaultOutputFactory({});
    }

    NoSource source;
    const AudioFormat format{48000, 2};
};

TEST_F(ApplicationAudioOutput, ADeviceStartedDuringTheLaunchOpensOnceItIsOverWithWhatItWasAsked)
{
    auto log = std::make_shared<DeviceLog>();
    log->latency = 4800;
    auto output = applicationAudioOutput::makeDeferredOutput(std::make_unique<RecordingDevice>(log));

    ASSERT_TRUE(output->start(format, source));
    output->setAudible(true, false);
    output->discardQueued();
    EXPECT_TRUE(output->isRunning());
    EXPECT_EQ(output->latencyFrames(), 0) << "nothing is on its way to a speaker yet";
    EXPECT_FALSE(output->isLost());
    EXPECT_EQ(log->starts, 0);
    EXPECT_TRUE(log->audible.empty());
    EXPECT_EQ(log->discards, 0);

    applicationAudioOutput::launched();
    EXPECT_TRUE(applicationAudioOutput::isLaunched());
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(log->format, format);
    EXPECT_EQ(log->audible, (std::vector<std::pair<bool, bool>>{{true, false}}));

    // From now on it is the device itself, down to what it still holds and whether it
    // tells of its loss (a sound server's output does: the engine need not look at it).
    EXPECT_EQ(output->latencyFrames(), 4800);
    EXPECT_TRUE(output->reportsLoss());
    output->setAudible(false, true);
    EXPECT_EQ(log->audible.back(), std::make_pair(false, true));
    output->stop();
    EXPECT_FALSE(output->isRunning());
}

TEST_F(ApplicationAudioOutput, AfterTheLaunchADeviceOpensAtOnce)
{
    applicationAudioOutput::launched();
    auto log = std::make_shared<DeviceLog>();
    auto output = applicationAudioOutput::makeDeferredOutput(std::make_unique<RecordingDevice>(log));
    ASSERT_TRUE(output->start(format, source));
    EXPECT_EQ(log->starts, 1);
    EXPECT_TRUE(log->running);
}

// Not even stopped: a device's library is loaded only when it is opened.
TEST_F(ApplicationAudioOutput, ADeviceStoppedOrGoneBeforeTheEndOfTheLaunchIsNeverTouched)
{
    auto stoppedLog = std::make_shared<DeviceLog>();
    auto stopped = applicationAudioOutput::makeDeferredOutput(std::make_unique<RecordingDevice>(stoppedLog));
    ASSERT_TRUE(stopped->start(format, source));
    stopped->stop();
    EXPECT_FALSE(stopped->isRunning());

    auto goneLog = std::make_shared<DeviceLog>();
    auto gone = applicationAudioOutput::makeDeferredOutput(std::make_unique<RecordingDevice>(goneLog));
    ASSERT_TRUE(gone->start(format, source));
    gone.reset();

    applicationAudioOutput::launched();
    EXPECT_EQ(stoppedLog->starts, 0);
    EXPECT_EQ(goneLog->starts, 0);
    EXPECT_EQ(stoppedLog->stops, 0);
    EXPECT_EQ(goneLog->stops, 0);
}

// The engine sees only the first start's answer: a device that fails later falls back on
// its own replacement, as the engine would have made it. Whether it tells of its loss (or
// must be looked at) is the answer of the device it plays through.
TEST_F(ApplicationAudioOutput, ADeviceThatCannotOpenAfterTheLaunchPlaysThroughItsFallback)
{
    for (const bool duringLaunch : {true, false}) {
        SCOPED_TRACE(duringLaunch ? "started during the launch" : "started after it");
        if (!duringLaunch)
            applicationAudioOutput::launched();
        auto failing = std::make_shared<DeviceLog>();
        auto fallback = std::make_shared<DeviceLog>();
        fallback->tellsOfLoss = false;
        auto output = applicationAudioOutput::makeDeferredOutput(std::make_unique<RecordingDevice>(failing, true, fallback));
        ASSERT_TRUE(output->start(format, source));
        EXPECT_EQ(output->reportsLoss(), duringLaunch) << "the device's answer, until it has fallen back";
        output->setAudible(true, false);
        applicationAudioOutput::launched();
        EXPECT_EQ(failing->starts, 1);
        EXPECT_EQ(fallback->starts, 1);
        EXPECT_TRUE(output->isRunning());
        EXPECT_EQ(fallback->audible.back(), std::make_pair(true, false));
        EXPECT_FALSE(output->reportsLoss());
    }
}

} // namespace
