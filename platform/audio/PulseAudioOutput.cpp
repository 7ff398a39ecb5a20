#include "platform/audio/PulseAudioOutput.h"

#include "platform/audio/SDLAudioOutput.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <pulse/pulseaudio.h>

namespace platform {

namespace {

Error pulseError(const QString& what, int code)
{
    return Error{PulseAudioOutput::errorDomain, code,
                 {{Error::descriptionKey, what + QStringLiteral(": ") + QString::fromUtf8(pa_strerror(code))}}};
}

} // namespace

std::unique_ptr<AudioOutput> makeDeviceOutput()
{
    // An SDL driver asked for by name (the tests ask for a silent one) is SDL's to find.
    const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
    if (!driver.isEmpty() && driver != "pulseaudio" && driver != "pulse" && driver != "pipewire")
        return std::make_unique<SDLAudioOutput>();
    return std::make_unique<PulseAudioOutput>();
}

PulseAudioOutput::~PulseAudioOutput() { stop(); }

std::unique_ptr<AudioOutput> PulseAudioOutput::makeFallback() const { return std::make_unique<SDLAudioOutput>(); }

std::expected<void, Error> PulseAudioOutput::start(AudioFormat format, AudioRenderSource& source)
{
    stop();
    if (!format.isValid() || format.channelCount > int(PA_CHANNELS_MAX))
        return std::unexpected(Error{errorDomain, -2, {{Error::descriptionKey, QStringLiteral("Invalid output format")}}});
    source_ = &source;
    channels_ = format.channelCount;
    lost_.store(false);
    // A whole request is written at once: each write is a message to the server.
    scratchFrames_ = static_cast<std::uint32_t>(format.sampleRate * bufferSeconds) + 1;
    scratch_.assign(static_cast<std::size_t>(scratchFrames_) * static_cast<std::size_t>(channels_), 0.0f);
    planes_.resize(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c)
        planes_[static_cast<std::size_t>(c)] = scratch_.data() + static_cast<std::size_t>(c) * scratchFrames_;

    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        return std::unexpected(pulseError(QStringLiteral("Couldn't start the sound server connection"), PA_ERR_INTERNAL));
    pa_proplist* properties = pa_proplist_new();
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.isEmpty() ? "audio-wendle" : name.constData());
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), nullptr, properties);
    pa_proplist_free(properties);
    if (!context_) {
        tearDown();
        return std::unexpected(pulseError(QStringLiteral("Couldn't connect to the sound server"), PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(context_, &PulseAudioOutput::contextStateChanged, this);
    // No autospawn: a system without a server falls back to SDL.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(mainloop_) < 0) {
        const int code = pa_context_errno(context_);
        tearDown();
        return std::unexpected(pulseError(QStringLiteral("Couldn't connect to the sound server"), code));
    }

    pa_threaded_mainloop_lock(mainloop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_wait(mainloop_);
    if (state != PA_CONTEXT_READY) {
        const int code = pa_context_errno(context_);
        pa_threaded_mainloop_unlock(mainloop_);
        tearDown();
        return std::unexpected(pulseError(QStringLiteral("Couldn't connect to the sound server"), code));
    }

    format_ = format;
    auto opened = openStream();
    pa_threaded_mainloop_unlock(mainloop_);
    if (!opened)
        tearDown();
    return opened;
}

std::expected<void, Error> PulseAudioOutput::openStream()
{
    // Each write is a message to the server, its main thread and the sink's, of at most one
    // block of its memory pool: samples no finer than the sink's halve them on a 16-bit
    // sink, which would bring our floats down to its samples anyway.
    sixteenBit_ = false;
    await([&] { return pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &PulseAudioOutput::sinkFound, this); });
    pa_sample_spec spec{};
    spec.format = sixteenBit_ ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(channels_);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Playback", &spec, &map);
    if (!stream_) {
        const int code = pa_context_errno(context_);
        closeStream();
        return std::unexpected(pulseError(QStringLiteral("Couldn't open the audio stream"), code));
    }
    // Started corked: it is kept as long as a paused one.
    corked_ = true;
    pa_stream_set_state_callback(stream_, &PulseAudioOutput::streamStateChanged, this);
    pa_stream_set_write_callback(stream_, &PulseAudioOutput::streamWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulseAudioOutput::streamUnderflow, this);
    const auto bytesPerFrame = static_cast<std::uint32_t>(pa_frame_size(&spec));
    const auto frames = static_cast<std::uint32_t>(format_.sampleRate * bufferSeconds);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = frames * bytesPerFrame;
    // The server keeps the sink's own buffer at tlength less two minreq and renders it a
    // whole buffer at a time; each render asks us for what it took, in one request. A
    // small minreq thus leaves the sink a long buffer and few wake-ups on either side (a
    // minreq near half of tlength leaves it none, and the server spins).
    attributes.minreq = frames / 10 * bytesPerFrame;
    // The sound starts as soon as something is there.
    attributes.prebuf = static_cast<std::uint32_t>(format_.sampleRate / 50) * bytesPerFrame;
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // No device named: the stream follows the default sink, wherever it moves. The timing
    // updates tell how far behind the rendered audio the speaker is; libpulse interpolates
    // between them. They are asked for here, after each change and every few seconds:
    // libpulse's own start again at 10 ms after every write, and woke the server dozens of
    // times a second.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING);
    pa_cvolume volume;
    pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(volume_.load()));
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, &volume, nullptr) < 0) {
        const int code = pa_context_errno(context_);
        closeStream();
        return std::unexpected(pulseError(QStringLiteral("Couldn't open the audio stream"), code));
    }
    pa_stream_state_t streamState;
    while ((streamState = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(streamState))
        pa_threaded_mainloop_wait(mainloop_);
    if (streamState != PA_STREAM_READY) {
        const int code = pa_context_errno(context_);
        closeStream();
        return std::unexpected(pulseError(QStringLiteral("Couldn't open the audio stream"), code));
    }
    updateTiming(true);
    scheduleRelease();
    return {};
}

void PulseAudioOutput::stop()
{
    tearDown();
    source_ = nullptr;
}

void PulseAudioOutput::tearDown()
{
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_); // no callback runs after this
    closeStream();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (mainloop_) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

void PulseAudioOutput::closeStream()
{
    cancelRelease();
    if (timingRetry_) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timingRetry_);
        timingRetry_ = nullptr;
    }
    if (!stream_)
        return;
    cancelDrain();
    endTail();
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    corked_ = true;
    drained_ = false;
}

template <class Start>
void PulseAudioOutput::await(Start start)
{
    if (pa_operation* operation = start(); operation) {
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !lost_.load())
            pa_threaded_mainloop_wait(mainloop_);
        pa_operation_unref(operation);
    }
}

void PulseAudioOutput::setAudible(bool audible, bool finishQueued)
{
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    if (audible && !stream_ && !openStream())
        lost_.store(true); // the graph is rebuilt, and a new connection tried
    if (stream_ && corked_ == audible) {
        // Nothing is rendered for a corked stream: what it would play first on the next
        // play is what is rendered then, not the silence of the time between.
        corked_ = !audible;
        drained_ = false;
        cancelDrain();
        // A drain keeps counting down what the sink still plays.
        if (audible || !finishQueued)
            endTail();
        if (audible) {
            cancelRelease();
            write(pa_stream_writable_size(stream_));
        } else {
            scheduleRelease();
        }
        // What is queued plays out, and the stream is corked then; meanwhile the engine
        // goes on, and a pause corks it at once.
        if (!audible && finishQueued) {
            draining_ = pa_stream_drain(stream_, &PulseAudioOutput::drainDone, this);
        } else {
            await([&] { return pa_stream_cork(stream_, audible ? 0 : 1, &PulseAudioOutput::operationDone, this); });
            updateTiming(true);
        }
    } else if (stream_ && !audible && !finishQueued && (draining_ || tailEnd_)) {
        cancelDrain();
        endTail();
        await([&] { return pa_stream_cork(stream_, 1, &PulseAudioOutput::operationDone, this); });
        updateTiming(true);
    } else if (stream_ && audible) {
        // What was asked for while the players had nothing (a fill on its way) is written
        // once they have it.
        write(pa_stream_writable_size(stream_));
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseAudioOutput::scheduleRelease()
{
    cancelRelease();
    release_ = pa_context_rttime_new(context_, pa_rtclock_now() + std::chrono::microseconds(releaseAfter).count(),
                                     &PulseAudioOutput::releaseDue, this);
}

void PulseAudioOutput::cancelRelease()
{
    if (release_)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(std::exchange(release_, nullptr));
}

// Mainloop thread. Even a corked stream keeps the sink ticking at its latency; after a while
// the stream goes, and the server rests. What it had not played yet is rendered again for
// the next one. The end of the audio, still playing out, is waited for.
void PulseAudioOutput::releaseDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    api->time_free(event);
    self->release_ = nullptr;
    if (!self->stream_ || !self->corked_)
        return;
    if (self->draining_ || self->tailEnd_) {
        self->scheduleRelease();
        return;
    }
    // What it holds is not known since the last change (libpulse has no timing yet): the
    // stream goes once it is, or what it held would never be played.
    pa_usec_t latency = 0;
    int negative = 0;
    if (!self->drained_ && pa_stream_get_latency(self->stream_, &latency, &negative) < 0) {
        self->updateTiming(false);
        self->scheduleRelease();
        return;
    }
    self->source_->rewindOutput(self->streamLatencyFrames());
    self->closeStream();
}

std::uint32_t PulseAudioOutput::streamLatencyFrames()
{
    pa_usec_t latency = 0;
    int negative = 0;
    // Drained, the stream holds nothing, whatever the last timing update said.
    if (!stream_ || drained_)
        return 0;
    if (tailFrom_) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - *tailFrom_).count();
        return static_cast<std::uint32_t>(std::max(static_cast<double>(tailFrames_) - elapsed * format_.sampleRate, 0.0));
    }
    // Until the sink plays the stream (it may first play out what it rendered before, when
    // it cannot take that back), nothing of it is heard; libpulse would run its clock on
    // from the last answer all the same. Corked, the sink holds none of it.
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        !corked_ && timing && !timing->playing && !timing->write_index_corrupt && !timing->read_index_corrupt) {
        const double held = static_cast<double>(std::max<std::int64_t>(timing->write_index - timing->read_index, 0))
                            / static_cast<double>(frameBytes());
        return static_cast<std::uint32_t>(std::min(held + static_cast<double>(timing->sink_usec) * format_.sampleRate / 1e6 + 0.5, 1e9));
    }
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative)
        return 0;
    return static_cast<std::uint32_t>(std::min(static_cast<double>(latency) * format_.sampleRate / 1e6 + 0.5, 1e9));
}

std::int64_t PulseAudioOutput::latencyFrames()
{
    if (!context_)
        return 0;
    pa_threaded_mainloop_lock(mainloop_);
    const std::int64_t frames = streamLatencyFrames();
    pa_threaded_mainloop_unlock(mainloop_);
    return frames;
}

void PulseAudioOutput::setVolume(float volume)
{
    volume_.store(std::clamp(volume, 0.0f, 1.0f));
    if (!context_)
        return; // the next stream starts at it
    pa_threaded_mainloop_lock(mainloop_);
    applyVolume();
    pa_threaded_mainloop_unlock(mainloop_);
}

// Mainloop lock held. Not waited for: the server applies it to what the sink plays next.
void PulseAudioOutput::applyVolume()
{
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    pa_cvolume volume;
    pa_cvolume_set(&volume, static_cast<unsigned>(channels_), pa_sw_volume_from_linear(volume_.load()));
    if (pa_operation* operation = pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseAudioOutput::rewriteQueued()
{
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    // Taken back before the flush: a request the flush brings is rendered afresh. The end
    // of the audio, playing out, is left as it is.
    if (const std::uint32_t unheard = stream_ && !draining_ ? streamLatencyFrames() : 0;
        unheard > 0 && source_->rewindOutput(unheard) > 0) {
        await([&] { return pa_stream_flush(stream_, &PulseAudioOutput::operationDone, this); });
        endTail();
        updateTiming(true);
        write(pa_stream_writable_size(stream_));
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseAudioOutput::discardQueued()
{
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_) {
        await([&] { return pa_stream_flush(stream_, &PulseAudioOutput::operationDone, this); });
        endTail();
        updateTiming(true);
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseAudioOutput::contextStateChanged(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->markLost();
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseAudioOutput::streamStateChanged(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self->markLost();
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

// The engine hears of it at once, whether it plays or not.
void PulseAudioOutput::markLost()
{
    if (!lost_.exchange(true, std::memory_order_acq_rel) && source_)
        source_->outputChanged();
}

void PulseAudioOutput::operationDone(pa_stream*, int, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<PulseAudioOutput*>(userdata)->mainloop_, 0);
}

void PulseAudioOutput::updateTiming(bool wait)
{
    timingUpdated_ = std::chrono::steady_clock::now();
    if (wait)
        await([&] { return pa_stream_update_timing_info(stream_, &PulseAudioOutput::timingAnswered, this); });
    else if (pa_operation* operation = pa_stream_update_timing_info(stream_, &PulseAudioOutput::timingAnswered, this))
        pa_operation_unref(operation);
}

// Mainloop thread. A stream written and uncorked that the sink does not play yet is asked
// again shortly, so that its start is known soon after it comes.
void PulseAudioOutput::timingAnswered(pa_stream* stream, int, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    pa_threaded_mainloop_signal(self->mainloop_, 0);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (stream != self->stream_ || self->corked_ || self->timingRetry_ || !timing || timing->playing
        || timing->write_index <= timing->read_index)
        return;
    self->timingRetry_ = pa_context_rttime_new(self->context_, pa_rtclock_now() + timingRetryMicroseconds,
                                               [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
                                                   auto* self = static_cast<PulseAudioOutput*>(userdata);
                                                   api->time_free(event);
                                                   self->timingRetry_ = nullptr;
                                                   if (self->stream_)
                                                       self->updateTiming(false);
                                               },
                                               self);
}

void PulseAudioOutput::cancelDrain()
{
    if (draining_) {
        pa_operation_cancel(draining_);
        pa_operation_unref(std::exchange(draining_, nullptr));
    }
}

// Mainloop thread. The queue has played out into the sink, which has yet to play it.
void PulseAudioOutput::drainDone(pa_stream* stream, int, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    if (self->draining_)
        pa_operation_unref(std::exchange(self->draining_, nullptr));
    if (stream == self->stream_) {
        if (!self->tailFrom_)
            self->beginTail();
        self->corkAfterTail();
    }
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseAudioOutput::streamUnderflow(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    if (stream != self->stream_ || self->tailFrom_)
        return;
    self->beginTail();
    // A completion may be due sooner than the stopped clock made it.
    if (self->source_)
        self->source_->outputChanged();
}

void PulseAudioOutput::beginTail()
{
    tailFrames_ = streamLatencyFrames();
    tailFrom_ = std::chrono::steady_clock::now();
}

void PulseAudioOutput::endTail()
{
    tailFrom_.reset();
    tailFrames_ = 0;
    if (tailEnd_)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(std::exchange(tailEnd_, nullptr));
}

void PulseAudioOutput::corkAfterTail()
{
    const std::uint32_t left = streamLatencyFrames();
    if (left == 0) {
        finishDrain();
        return;
    }
    if (tailEnd_)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(tailEnd_);
    const auto microseconds = static_cast<pa_usec_t>(1e6 * double(left) / format_.sampleRate) + 1;
    tailEnd_ = pa_context_rttime_new(context_, pa_rtclock_now() + microseconds,
                                     [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
                                         auto* self = static_cast<PulseAudioOutput*>(userdata);
                                         api->time_free(event);
                                         self->tailEnd_ = nullptr;
                                         if (self->stream_)
                                             self->finishDrain();
                                         pa_threaded_mainloop_signal(self->mainloop_, 0);
                                     },
                                     this);
}

void PulseAudioOutput::finishDrain()
{
    endTail();
    drained_ = true;
    if (pa_operation* operation = pa_stream_cork(stream_, 1, nullptr, nullptr))
        pa_operation_unref(operation);
    updateTiming(false);
}

void PulseAudioOutput::streamWritable(pa_stream*, std::size_t bytes, void* userdata)
{
    static_cast<PulseAudioOutput*>(userdata)->write(bytes);
}

// Real time: renders into the server's own memory, never allocating.
void PulseAudioOutput::write(std::size_t bytes)
{
    const std::size_t frameBytes = this->frameBytes();
    if (bytes == std::size_t(-1))
        return;
    while (!corked_ && bytes >= frameBytes) {
        const std::int64_t renderable = source_->renderableFrames();
        if (renderable <= 0)
            return;
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data || size < frameBytes)
            return;
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::int64_t>({static_cast<std::int64_t>(size / frameBytes), scratchFrames_, renderable}));
        source_->renderOutputWithoutVolume(planes_.data(), channels_, frames);
        if (sixteenBit_)
            interleave(static_cast<std::int16_t*>(data), frames, [](float sample) {
                return static_cast<std::int16_t>(std::lrint(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f)));
            });
        else
            interleave(static_cast<float*>(data), frames, [](float sample) { return sample; });
        const std::size_t written = frames * frameBytes;
        if (pa_stream_write(stream_, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= std::min(bytes, written);
        // Played on after running dry: libpulse's clock starts again from where it stopped.
        if (tailFrom_) {
            endTail();
            updateTiming(false);
        }
        // Asked with a write, which wakes the mainloop anyway: only the answer wakes it again.
        if (std::chrono::steady_clock::now() - timingUpdated_ >= timingInterval)
            updateTiming(false);
    }
}

std::size_t PulseAudioOutput::frameBytes() const
{
    return (sixteenBit_ ? sizeof(std::int16_t) : sizeof(float)) * static_cast<std::size_t>(channels_);
}

template <class Sample, class Convert>
void PulseAudioOutput::interleave(Sample* out, std::uint32_t frames, Convert convert) const
{
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = convert(planes_[c][i]);
}

void PulseAudioOutput::sinkFound(pa_context*, const pa_sink_info* info, int, void* userdata)
{
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    if (info)
        self->sixteenBit_ = pa_sample_format_valid(info->sample_spec.format)
                            && pa_sample_size_of_format(info->sample_spec.format) <= sizeof(std::int16_t);
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

} // namespace platform
