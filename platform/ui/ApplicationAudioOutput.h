#pragma once

#include "platform/audio/AudioOutput.h"

#include <memory>

namespace platform {

// While the program launches, a started engine's sound device is opened only once the first
// window has been shown: the sound server's connection and the output libraries cost tens of
// milliseconds the window need not wait for, and sound begins the moment the device is
// open. Main thread.
namespace applicationAudioOutput {

// From now on engines get a device output that waits for the end of the launch.
void deferUntilLaunched();
// Opens the devices of the engines started so far, then lets later ones open at once.
void launched();
// Whether launched() has run (or no deferral was asked for).
bool isLaunched();

// The deferring output over a device; for tests, which choose the device.
std::unique_ptr<AudioOutput> makeDeferredOutput(std::unique_ptr<AudioOutput> device);

} // namespace applicationAudioOutput

} // namespace platform
