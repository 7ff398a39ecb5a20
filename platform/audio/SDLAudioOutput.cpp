#include "platform/audio/SDLAudioOutput.h"

#include "platform/audio/SilentClockOutput.h"

#include <SDL.h>
#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// SDL's subsystem reference count is not thread-safe.
std::mutex& sdlMutex()
{
    static std::mutex mutex;
    return mutex;
}

Error sdlError(const QString& what)
{
    return Error{SDLAudioOutput::errorDomain, -1,
                 {{Error::descriptionKey, what + QStringLiteral(": ") + QString::fromUtf8(SDL_GetError())}}};
}

} // namespace

std::unique_ptr<AudioOutput> makeDeviceOutput() { return std::make_unique<SDLAudioOutput>(); }

SDLAudioOutput::~SDLAudioOutput() { stop(); }

std::expected<void, Error> SDLAudioOutput::start(AudioFormat format, AudioRenderSource& source)
{
    stop();
    if (!format.isValid())
        return std::unexpected(Error{errorDomain, -2, {{Error::descriptionKey, QStringLiteral("Invalid output format")}}});

    std::lock_guard lock(sdlMutex());
    // SDL would take SIGINT and SIGTERM for its own event queue, which nothing here reads,
    // and the program could then no longer be ended by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return std::unexpected(sdlError(initFailurePrefix));

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.sampleRate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(format.channelCount);
    want.samples = 1024;
    want.callback = &SDLAudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};

    source_ = &source;
    channels_ = format.channelCount;
    scratchFrames_ = std::max<std::uint32_t>(want.samples, 1024);
    scratch_.assign(static_cast<std::size_t>(scratchFrames_) * static_cast<std::size_t>(channels_), 0.0f);
    planes_.resize(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c)
        planes_[static_cast<std::size_t>(c)] = scratch_.data() + static_cast<std::size_t>(c) * scratchFrames_;

    // No allowed changes: SDL converts rate, channels and sample format for us. No device
    // name: the sound server then moves the stream to whichever sink becomes the default,
    // converting to that sink's format, so a change of the default device or of its format
    // needs nothing here; only a stream that is gone shows, through isLost.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        auto error = sdlError(openFailurePrefix);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        source_ = nullptr;
        return std::unexpected(error);
    }
    device_ = device;
    SDL_PauseAudioDevice(device_, 0);
    return {};
}

void SDLAudioOutput::stop()
{
    if (device_ == 0)
        return;
    std::lock_guard lock(sdlMutex());
    // Waits for a callback in progress.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    source_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SDLAudioOutput::isLost() const
{
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

std::unique_ptr<AudioOutput> SDLAudioOutput::makeFallback() const { return std::make_unique<SilentClockOutput>(); }

void SDLAudioOutput::callback(void* userdata, std::uint8_t* stream, int length)
{
    auto* self = static_cast<SDLAudioOutput*>(userdata);
    const auto frames = static_cast<std::uint32_t>(length) / (sizeof(float) * static_cast<std::uint32_t>(self->channels_));
    self->render(reinterpret_cast<float*>(stream), frames);
}

void SDLAudioOutput::render(float* interleaved, std::uint32_t frames)
{
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t n = std::min(frames - done, scratchFrames_);
        source_->renderOutput(planes_.data(), channels_, n);
        float* out = interleaved + static_cast<std::size_t>(done) * static_cast<std::size_t>(channels_);
        for (std::uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c)
                *out++ = planes_[static_cast<std::size_t>(c)][i];
        done += n;
    }
}

} // namespace platform
