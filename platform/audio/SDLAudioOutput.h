#pragma once

#include "platform/audio/AudioOutput.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform {

// Plays through the default SDL audio device (PipeWire, PulseAudio or ALSA behind it).
// SDL converts our rate and channel count to the device's; its callback thread is the
// real-time thread. SDL streams silence to a paused device, so while nothing is audible the
// device is closed and the sound server rests; it opens again when sound comes back.
class SDLAudioOutput final : public AudioOutput {
public:
    SDLAudioOutput() = default;
    ~SDLAudioOutput() override;

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override;
    void stop() override;
    bool isRunning() const override { return source_ != nullptr; }
    bool isLost() const override;
    void setAudible(bool audible, bool finishQueued = false) override;
    void discardQueued() override;
    std::unique_ptr<AudioOutput> makeFallback() const override;

    // Closes every open device and quits SDL, for good: outputs then fail to open, as a
    // lost device does. Runs by itself as the application object goes, before static
    // destruction, so that the program never ends while SDL's device threads still run.
    static void quit();

    // The device's block for a rate: about a tenth of a second (a power of two), so that
    // the sound server wakes seldom; pause and seek do not wait for it, they close the device.
    static std::uint16_t blockFrames(double sampleRate);

    static inline const QString errorDomain = QStringLiteral("SDLAudioErrorDomain");
    // How the texts of its start failures begin (SDL's own reason follows).
    static inline const QString initFailurePrefix = QStringLiteral("Couldn't initialise audio");
    static inline const QString openFailurePrefix = QStringLiteral("Couldn't open the audio device");

private:
    static void callback(void* userdata, std::uint8_t* stream, int length);
    void render(float* interleaved, std::uint32_t frames);
    // Under SDL's mutex.
    std::expected<void, Error> open();
    void close();

    // The device and whether it failed to reopen are under SDL's mutex: quit closes the
    // device from another thread.
    std::uint32_t device_ = 0;
    AudioRenderSource* source_ = nullptr;
    AudioFormat format_;
    bool reopenFailed_ = false;
    int channels_ = 0;
    std::uint32_t scratchFrames_ = 0;
    std::vector<float> scratch_;
    std::vector<float*> planes_;
};

} // namespace platform

