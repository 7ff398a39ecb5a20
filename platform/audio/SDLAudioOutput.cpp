#include "platform/audio/SDLAudioOutput.h"

#include "platform/audio/SilentClockOutput.h"

#include <SDL.h>
#include <algorithm>
#include <bit>
#include <mutex>
#include <set>

#include <QCoreApplication>

namespace platform {

namespace {

// SDL's subsystem reference count is not thread-safe, and the devices are closed from the
// main thread at exit while the engines' callback threads may still open and close them.
// Never destroyed: a callback thread of an engine left alive may reach it during static
// destruction.
struct SdlState {
    std::mutex mutex;
    bool initialised = false;
    bool ended = false;               // quit at exit: never initialised again
    std::set<SDLAudioOutput*> open;   // the outputs whose device is open
};

SdlState& sdl()
{
    static auto* state = new SdlState;
    return *state;
}

Error sdlError(const QString& what, const QString& reason)
{
    return Error{SDLAudioOutput::errorDomain, -1, {{Error::descriptionKey, what + QStringLiteral(": ") + reason}}};
}

Error sdlError(const QString& what) { return sdlError(what, QString::fromUtf8(SDL_GetError())); }

void quitAtExit() { SDLAudioOutput::quit(); }

// SDL's audio subsystem, set up once and kept until the program ends: taking it down and
// up again costs seconds of silence (the sound server's connection and its devices), and a
// rebuilt graph would pay it at every switch of the equalizer. Under the state's mutex,
// before the end.
bool initialiseAudio(SdlState& state)
{
    // A driver asked for by name since (the tests choose one) is set up afresh, while no
    // device is open.
    const char* wanted = SDL_getenv("SDL_AUDIODRIVER");
    const char* current = SDL_GetCurrentAudioDriver();
    if (state.initialised && state.open.empty() && wanted && *wanted && (!current || SDL_strcasecmp(wanted, current) != 0)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.initialised = false;
    }
    if (!state.initialised) {
        // SDL would take SIGINT and SIGTERM for its own event queue, which nothing here
        // reads, and the program could then no longer be ended by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        state.initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        // Quit with the application object, before static destruction: SDL joins each open
        // device's thread then, which must not race the engines still running, nor run
        // while the objects their callbacks reach are being destroyed.
        static std::once_flag registered;
        if (state.initialised && QCoreApplication::instance())
            std::call_once(registered, [] { qAddPostRoutine(&quitAtExit); });
    }
    return state.initialised;
}

} // namespace

void SDLAudioOutput::quit()
{
    SdlState& state = sdl();
    std::lock_guard lock(state.mutex);
    state.ended = true;
    // Each device first, while what its callback renders from is still there.
    for (SDLAudioOutput* output : state.open) {
        SDL_CloseAudioDevice(output->device_);
        output->device_ = 0;
        output->reopenFailed_ = true;
    }
    state.open.clear();
    if (state.initialised)
        SDL_Quit();
    state.initialised = false;
}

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
    std::lock_guard lock(sdl().mutex);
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
    SdlState& state = sdl();
    if (device_ != 0)
        return {};
    // SDL is not touched again once it has quit.
    if (state.ended)
        return std::unexpected(sdlError(initFailurePrefix, QStringLiteral("the program is ending")));
    if (!initialiseAudio(state))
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
    state.open.insert(this);
    SDL_PauseAudioDevice(device_, 0);
    return {};
}

void SDLAudioOutput::close()
{
    if (device_ == 0)
        return;
    // Waits for a callback in progress; what the server still holds of the stream goes.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    sdl().open.erase(this);
}

void SDLAudioOutput::stop()
{
    std::lock_guard lock(sdl().mutex);
    close();
    source_ = nullptr;
}

// SDL's close plays two blocks out in any case.
void SDLAudioOutput::setAudible(bool audible, bool)
{
    if (!source_)
        return;
    std::lock_guard lock(sdl().mutex);
    if (!audible) {
        close();
    } else if (device_ == 0 && !reopenFailed_) {
        // A device that can no longer be opened is reported as lost, and the graph rebuilt.
        reopenFailed_ = !open().has_value();
    }
}

void SDLAudioOutput::discardQueued()
{
    std::lock_guard lock(sdl().mutex);
    if (device_ == 0)
        return;
    close();
    reopenFailed_ = !open().has_value();
}

bool SDLAudioOutput::isLost() const
{
    std::lock_guard lock(sdl().mutex);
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
