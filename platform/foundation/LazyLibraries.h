#pragma once

#include <functional>

namespace platform {

// The program may link its media libraries so that they are loaded on first use rather
// than before main: they and the hundred libraries they pull in are most of the dynamic
// loader's work at start. Tests and tools link them as usual; then these do nothing but
// call back.
namespace lazyLibraries {

enum class Group {
    Decoding, // reading and writing media files
    Output,   // sound devices and the sound server
};

// Whether this program loads its media libraries on first use.
bool enabled();
// Loads the group's libraries on a background thread, so that the first call finds them
// loaded (or waits only for the rest), then calls done there, if given.
void preload(Group group, std::function<void()> done = {});
// Whether the group's libraries are loaded, so that a first call into them costs no more
// than any other; always where the program links them as usual.
bool loaded(Group group);

} // namespace lazyLibraries

} // namespace platform
