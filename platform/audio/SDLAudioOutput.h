#pragma once

#include "platform/audio/AudioOutput.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform {

// Plays through the default SDL audio device (PipeWire, PulseAudio or ALSA behind it).
// SDL converts our rate and channel count to the device's; its callback thread is the
// real-time thread.
class SDLAudioOutput final : public AudioOutput {
public:
    SDLAudioOutput() = default;
    ~SDLAudioOutput() override;

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override;
    void stop() override;
    bool isRunning() const override { return device_ != 0; }
    bool isLost() const override;
    std::unique_ptr<AudioOutput> makeFallback() const override;

    static inline const QString errorDomain = QStringLiteral("SDLAudioErrorDomain");
    // How the texts of its start failures begin (SDL's own reason follows).
    static inline const QString initFailurePrefix = QStringLiteral("Couldn't initialise audio");
    static inline const QString openFailurePrefix = QStringLiteral("Couldn't open the audio device");

private:
    static void callback(void* userdata, std::uint8_t* stream, int length);
    void render(float* interleaved, std::uint32_t frames);

    std::uint32_t device_ = 0;
    AudioRenderSource* source_ = nullptr;
    int channels_ = 0;
    std::uint32_t scratchFrames_ = 0;
    std::vector<float> scratch_;
    std::vector<float*> planes_;
};

} // namespace platform
