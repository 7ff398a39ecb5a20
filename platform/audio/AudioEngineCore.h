#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace platform {

class AudioPlayerNode;

namespace detail {

// What an engine shares with its nodes and its callback thread; outlives the engine object
// while either still holds it.
struct AudioEngineCore {
    std::counting_semaphore<(1 << 30)> wake{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> running{false};
    std::atomic<std::int64_t> renderedFrames{0};
    std::atomic<bool> hasRendered{false};
    std::atomic<double> sampleRate{0};
    // Counted up by every stop of a player node: the output's queue is then dropped.
    std::atomic<std::uint64_t> nodeStops{0};
    // Counted up by every change to what the graph renders (the equalizer's settings): the
    // output's queue is then rendered afresh.
    std::atomic<std::uint64_t> renderChanges{0};
    // The callback thread sleeps until this engine frame is heard (the first completion held
    // back, or the end of the buffer being rendered), and wakes by itself then: a buffer
    // rendered to its end at or after it need not wake it. The largest value: any does.
    std::atomic<std::int64_t> wakeBy{std::numeric_limits<std::int64_t>::max()};

    std::mutex nodesMutex;
    std::vector<std::shared_ptr<AudioPlayerNode>> playerNodes;
};

} // namespace detail
} // namespace platform
