#include "platform/audio/SDLAudioOutput.h"

#include "platform/audio/SilentClockOutput.h"

#include <SDL.h>
#include <algorithm>
#include <bit>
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

// SDL's audio subsystem, set up once and kept until the program ends: taking it down and
// up again costs seconds of silence (the sound server's connection and its devices), and a
// rebuilt graph would pay it at every switch of the equalizer.
int openDevices = 0; // under sdlMutex

bool initialiseAudio()
{
    struct Subsystem {
        bool ready = false;
        ~Subsystem()
        {
            if (ready)
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    };
    static Subsystem subsystem;
    // A driver asked for by name since (the tests choose one) is set up afresh, while no
    // device is open.
    const char* wanted = SDL_getenv("SDL_AUDIODRIVER");
    const char* current = SDL_GetCurrentAudioDriver();
    if (subsystem.ready && openDevices == 0 && wanted && *wanted && (!current || SDL_strcasecmp(wanted, current) != 0)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem.ready = false;
    }
    if (!subsystem.ready) {
        // SDL would take SIGINT and SIGTERM for its own event queue, which nothing here
        // reads, and the program could then no longer be ended by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        subsystem.ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return subsystem.ready;
}

} // namespace


SDLAudioOutput::~SDLAudioOutput() { stop(); }

std::uint16_t SDLAudioOutput::blockFrames(double sampleRate)
{
    const auto tenth = static_cast<std::uint32_t>(std::clamp(sampleRate / 10, 256.0, 32768.0));
    return static_cast<std::uint16_t>(std::bit_floor(tenth));
}

std::expected<void, Error> SDLAudioOutput::start(AudioFormat format, AudioRenderSource& source)
{
    stop();
    if (!format.isValid())
        return std::unexpected(Error{errorDomain, -2, {{Error::descriptionKey, QStringLiteral("Invalid output format")}}});
    format_ = format;
    source_ = &source;
    reopenFailed_ = false;
    // Opened at once, so that a device that cannot play shows here and the engine falls
    // back; the engine closes it again while nothing is audible.
    if (auto opened = open(); !opened) {
        source_ = nullptr;
        return opened;
    }
    return {};
}

std::expected<void, Error> SDLAudioOutput::open()
{
    if (device_ != 0)
        return {};
    std::lock_guard lock(sdlMutex());
    if (!initialiseAudio())
        return std::unexpected(sdlError(initFailurePrefix));

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format_.sampleRate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(format_.channelCount);
    want.samples = blockFrames(format_.sampleRate);
    want.callback = &SDLAudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};

    channels_ = format_.channelCount;
    if (scratchFrames_ < want.samples || planes_.size() != static_cast<std::size_t>(channels_)) {
        scratchFrames_ = want.samples;
        scratch_.assign(static_cast<std::size_t>(scratchFrames_) * static_cast<std::size_t>(channels_), 0.0f);
        planes_.resize(static_cast<std::size_t>(channels_));
        for (int c = 0; c < channels_; ++c)
            planes_[static_cast<std::size_t>(c)] = scratch_.data() + static_cast<std::size_t>(c) * scratchFrames_;
    }

    // No allowed changes: SDL converts rate, channels and sample format for us. No device
    // name: the sound server then moves the stream to whichever sink becomes the default,
    // converting to that sink's format, so a change of the default device or of its format
    // needs nothing here; only a stream that is gone shows, through isLost.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0)
        return std::unexpected(sdlError(openFailurePrefix));
    device_ = device;
    ++openDevices;
    SDL_PauseAudioDevice(device_, 0);
    return {};
}

void SDLAudioOutput::close()
{
    if (device_ == 0)
        return;
    std::lock_guard lock(sdlMutex());
    // Waits for a callback in progress; what the server still holds of the stream goes.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    --openDevices;
}

void SDLAudioOutput::stop()
{
    close();
    source_ = nullptr;
}

// SDL's close plays two blocks out in any case.
void SDLAudioOutput::setAudible(bool audible, bool)
{
    if (!source_)
        return;
    if (!audible) {
        close();
    } else if (device_ == 0 && !reopenFailed_) {
        // A device that can no longer be opened is reported as lost, and the graph rebuilt.
        reopenFailed_ = !open().has_value();
    }
}

void SDLAudioOutput::discardQueued()
{
    if (device_ == 0)
        return;
    close();
    reopenFailed_ = !open().has_value();
}

bool SDLAudioOutput::isLost() const
{
    return reopenFailed_ || (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED);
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
