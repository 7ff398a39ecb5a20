#include "platform/ui/ApplicationAudioOutput.h"

#include "platform/audio/AudioEngine.h"
#include "platform/foundation/Log.h"

#include <mutex>
#include <set>

namespace platform::applicationAudioOutput {

namespace {

class DeferredOutput;

std::mutex registryMutex;
bool launchOver = true;
std::set<DeferredOutput*> waiting;

// Stands for the device until the launch is over; then starts it with what it was asked
// for meanwhile and forwards everything to it.
class DeferredOutput final : public AudioOutput {
public:
    explicit DeferredOutput(std::unique_ptr<AudioOutput> device) : device_(std::move(device)) {}

    ~DeferredOutput() override
    {
        {
            std::lock_guard lock(registryMutex);
            waiting.erase(this);
        }
        stop();
    }

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override
    {
        {
            std::lock_guard lock(registryMutex);
            if (!launchOver) {
                std::lock_guard own(mutex_);
                format_ = format;
                source_ = &source;
                pending_ = true;
                waiting.insert(this);
                return {};
            }
        }
        std::lock_guard own(mutex_);
        pending_ = false;
        return startDevice(format, source);
    }

    // A device never started is never touched: its library need not be loaded for it.
    void stop() override
    {
        std::lock_guard own(mutex_);
        pending_ = false;
        audible_ = false;
        if (started_)
            device_->stop();
        started_ = false;
    }

    bool isRunning() const override
    {
        std::lock_guard own(mutex_);
        return pending_ || (started_ && device_->isRunning());
    }

    bool isLost() const override
    {
        std::lock_guard own(mutex_);
        return started_ && device_->isLost();
    }

    // As the device it plays through tells: its fallback's once it has fallen back.
    bool reportsLoss() const override
    {
        std::lock_guard own(mutex_);
        return device_->reportsLoss();
    }

    void setAudible(bool audible, bool finishQueued) override
    {
        std::lock_guard own(mutex_);
        audible_ = audible;
        finishQueued_ = finishQueued;
        if (started_)
            device_->setAudible(audible, finishQueued);
    }

    void discardQueued() override
    {
        std::lock_guard own(mutex_);
        if (started_)
            device_->discardQueued();
    }

    // A device not started yet takes it too, and starts at it.
    void setVolume(float volume) override
    {
        std::lock_guard own(mutex_);
        volume_ = volume;
        device_->setVolume(volume);
    }

    void rewriteQueued() override
    {
        std::lock_guard own(mutex_);
        if (started_)
            device_->rewriteQueued();
    }

    std::int64_t latencyFrames() override
    {
        std::lock_guard own(mutex_);
        return started_ ? device_->latencyFrames() : 0;
    }

    // A start that waited is no longer seen failing by the engine: the device's fallback is
    // tried here, for late and early starts alike.
    std::unique_ptr<AudioOutput> makeFallback() const override { return nullptr; }

    // Called once the launch is over, with the registry locked.
    void startDeferred()
    {
        std::lock_guard own(mutex_);
        if (!pending_)
            return;
        pending_ = false;
        if (auto started = startDevice(format_, *source_); !started) {
            // As an engine whose start fails tells it.
            log(started.error().localizedDescription());
            return;
        }
        if (audible_)
            device_->setAudible(audible_, finishQueued_);
    }

private:
    std::expected<void, Error> startDevice(AudioFormat format, AudioRenderSource& source)
    {
        auto started = device_->start(format, source);
        if (!started) {
            auto fallback = device_->makeFallback();
            if (fallback)
                fallback->setVolume(volume_);
            if (!fallback || !fallback->start(format, source))
                return started;
            device_ = std::move(fallback);
        }
        started_ = true;
        return {};
    }

    mutable std::mutex mutex_;
    std::unique_ptr<AudioOutput> device_;
    AudioFormat format_{};
    AudioRenderSource* source_ = nullptr;
    bool pending_ = false;
    bool started_ = false;
    bool audible_ = false;
    bool finishQueued_ = false;
    float volume_ = 1.0f;
};

} // namespace

void deferUntilLaunched()
{
    {
        std::lock_guard lock(registryMutex);
        launchOver = false;
    }
    AudioEngine::setDefaultOutputFactory([] { return makeDeferredOutput(makeDeviceOutput()); });
}

void launched()
{
    std::lock_guard lock(registryMutex);
    launchOver = true;
    for (DeferredOutput* output : waiting)
        output->startDeferred();
    waiting.clear();
}

bool isLaunched()
{
    std::lock_guard lock(registryMutex);
    return launchOver;
}

std::unique_ptr<AudioOutput> makeDeferredOutput(std::unique_ptr<AudioOutput> device)
{
    return std::make_unique<DeferredOutput>(std::move(device));
}

} // namespace platform::applicationAudioOutput
