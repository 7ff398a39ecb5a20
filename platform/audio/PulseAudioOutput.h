#pragma once

#include "platform/audio/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_sink_info;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace platform {

// Plays through the PulseAudio (or PipeWire-Pulse) server's default sink. A pause corks
// the stream, at once and without losing what it holds; a stream paused for a while goes,
// and the server rests (a timer on its mainloop: nothing polls it). A stop flushes it, so
// that a seek sounds at once. The stream holds two seconds (less than a player schedules
// ahead of what is heard), so that the server and the player wake seldom: the volume is
// the server's own for the stream, heard at once, and a change of the equalizer flushes
// what is queued and renders it afresh from the frame being heard. Only what the players
// hold is written, never the silence of a fill still on its way. Its mainloop thread is
// the real-time thread; a thread that uncorks or rewrites the stream renders under the
// mainloop's lock.
class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput() = default;
    ~PulseAudioOutput() override;

    std::expected<void, Error> start(AudioFormat format, AudioRenderSource& source) override;
    void stop() override;
    bool isRunning() const override { return context_ != nullptr; }
    bool isLost() const override { return lost_.load(std::memory_order_acquire); }
    // The server's connection and stream say when they fail.
    bool reportsLoss() const override { return true; }
    void setAudible(bool audible, bool finishQueued = false) override;
    void discardQueued() override;
    std::int64_t latencyFrames() override;
    void setVolume(float volume) override;
    void rewriteQueued() override;
    // The SDL device, which finds whatever else the system plays through.
    std::unique_ptr<AudioOutput> makeFallback() const override;

    // What the stream holds ahead of the speaker, as much as the server's own players: the
    // server renders most of it at a time and asks for it in one request, about every two
    // seconds. Pause, volume, seek and equalizer changes are heard at once all the same: the
    // server corks, rewinds and flushes what it has rendered. The players schedule more
    // than the stream and one request together, so that each request is answered at once.
    static constexpr double bufferSeconds = 2.0;
    // How often the stream's timing is asked for while it plays, along with a write;
    // libpulse interpolates between (each answer wakes the server's threads).
    static constexpr std::chrono::seconds timingInterval{5};
    // How long a paused stream is kept before it goes (a play within it loses nothing).
    static constexpr std::chrono::seconds releaseAfter{3};

    static inline const QString errorDomain = QStringLiteral("PulseAudioErrorDomain");

private:
    static void contextStateChanged(pa_context* context, void* userdata);
    static void streamStateChanged(pa_stream* stream, void* userdata);
    static void streamWritable(pa_stream* stream, std::size_t bytes, void* userdata);
    static void operationDone(pa_stream* stream, int success, void* userdata);
    static void drainDone(pa_stream* stream, int success, void* userdata);
    static void streamUnderflow(pa_stream* stream, void* userdata);
    static void timingAnswered(pa_stream* stream, int success, void* userdata);
    static void sinkFound(pa_context* context, const pa_sink_info* info, int last, void* userdata);
    static void releaseDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata);
    void markLost();
    // Mainloop lock held: the paused stream goes releaseAfter from now, unless it plays first.
    void scheduleRelease();
    void cancelRelease();
    // Mainloop lock held.
    void cancelDrain();
    // Mainloop lock held. The stream's queue has run dry: what the sink took is heard from
    // now on, counted down from what the stream's clock said it held.
    void beginTail();
    // Mainloop lock held. Something new was written, flushed or corked.
    void endTail();
    // Mainloop lock held. The drained stream is corked once its last audio is heard.
    void corkAfterTail();
    void finishDrain();
    void write(std::size_t bytes);
    // The bytes of one frame of the stream's samples.
    std::size_t frameBytes() const;
    template <class Sample, class Convert>
    void interleave(Sample* out, std::uint32_t frames, Convert convert) const;
    // Runs a stream operation and waits for the server's answer (mainloop lock held).
    template <class Start>
    void await(Start start);
    void tearDown();
    // Mainloop lock held.
    std::expected<void, Error> openStream();
    void closeStream();
    std::uint32_t streamLatencyFrames();
    void applyVolume();
    // Asks the server where the stream is; waits for the answer with wait.
    void updateTiming(bool wait);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioRenderSource* source_ = nullptr;
    int channels_ = 0;
    AudioFormat format_;
    bool corked_ = true; // from the start until something is to be heard; nothing is written meanwhile
    pa_time_event* release_ = nullptr; // the paused stream's end; under the lock
    std::atomic<bool> lost_{false};
    std::atomic<float> volume_{1.0f};
    bool sixteenBit_ = false; // the stream's samples, as fine as the sink's; under the mainloop lock
    bool drained_ = false;  // played out and corked since; under the mainloop lock
    pa_operation* draining_ = nullptr; // playing out, to be corked then; under the lock
    // Once the stream's queue runs dry, libpulse's clock stops (an underflow pauses it) while
    // the sink still plays what it took, up to its whole latency: the track's end would never
    // be heard, and a cork at the drain's end cut it off. The rest is counted down from the
    // underflow's moment instead. Under the lock.
    std::optional<std::chrono::steady_clock::time_point> tailFrom_;
    std::uint32_t tailFrames_ = 0;
    pa_time_event* tailEnd_ = nullptr; // the drained stream's cork, once the tail is heard
    std::chrono::steady_clock::time_point timingUpdated_;
    pa_time_event* timingRetry_ = nullptr; // the next question while the sink has not started it; under the lock
    static constexpr std::uint64_t timingRetryMicroseconds = 20000;
    // Mainloop thread, or under its lock.
    std::vector<float> scratch_;
    std::vector<float*> planes_;
    std::uint32_t scratchFrames_ = 0;
};

} // namespace platform
