// The engine graph, the buffer cycle and the transport of AudioPlayer.
#include "engine/AudioPlayer.h"

#include "engine/AudioEqualizer.h"
#include "engine/FillBufferOperation.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <limits>

namespace {

// A device output may hold two seconds and ask for two more at once (the sound server's
// stream); what is scheduled covers both, with a buffer to spare for the fill under way, so
// that a request is answered whole and what the device holds can always be rendered again
// (a node that ran dry would have its completions told early). Few, long buffers: each one
// is a fill and a completion, waking the program.
constexpr int bufferCount = 4;
constexpr double bufferSeconds = 2.0;

// A notification's object as a band index; none when it is no integer.
std::optional<qsizetype> bandIndex(const QVariant& object)
{
    switch (object.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return object.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = object.toDouble();
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15)
            return static_cast<qsizetype>(value);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// MARK: - Graph

void AudioPlayer::setupAudioEngine()
{
    platform::log(QStringLiteral("setupAudioEngine"));
    AudioEqualizer& shared = AudioEqualizer::shared();

    // The old graph goes first: its callback thread must not outlive what it calls into.
    engine_.reset();
    engine_ = std::make_shared<platform::AudioEngine>();
    player_ = std::make_shared<platform::AudioPlayerNode>();
    equalizer_ = std::make_shared<platform::AudioUnitEQ>(static_cast<int>(shared.frequencies().size()));
    for (int i = 0; i < equalizer_->bandCount(); ++i)
        applyBand(i);
    equalizer_->setGlobalGain(shared.globalGain());

    engine_->attach(player_);
    engine_->attach(equalizer_);
    connectEqualizer(shared.active());
    engine_->mainMixerNode().setOutputVolume(volume_);

    if (auto started = engine_->start(); !started)
        platform::log(started.error().localizedDescription());

    // Registered exactly once, whatever the number of rebuilds.
    auto& center = platform::NotificationCenter::defaultCenter();
    configurationObservation_.reset();
    configurationObservation_ = platform::NotificationObservation(
        center, center.addObserver(platform::AudioEngineConfigurationChangeNotification,
                                   [weak = weakSelf()](const platform::Notification&) {
                                       auto work = [weak] {
                                           if (auto self = weak.lock())
                                               self->audioEngineConfigurationChanged();
                                       };
                                       if (platform::isMainThread())
                                           work();
                                       else
                                           platform::mainQueue::async(work);
                                   }));
}

void AudioPlayer::connectEqualizer(bool active)
{
    const platform::AudioFormat format = *audioOutputFormat();
    // Unconnected while off, though attached.
    engine_->disconnectNodeOutput(*equalizer_);
    if (active) {
        engine_->connect(*player_, *equalizer_, format);
        engine_->connect(*equalizer_, engine_->mainMixerNode(), format);
    } else {
        engine_->connect(*player_, engine_->mainMixerNode(), format);
    }
}

bool AudioPlayer::switchEqualizerInPlace()
{
    // Only the equalizer's place has changed, in a graph whose output plays on: the sound
    // goes on from the frame being heard, its stream kept. Anything else (a device lost or
    // changed, an output that could not start, one that fell back) builds a graph afresh.
    const bool active = AudioEqualizer::shared().active();
    if (!engine_ || !equalizer_ || equalizer_->outputFormat().isValid() == active || !engine_->isRunning()
        || engine_->runsOnFallback() || engine_->output().isLost())
        return false;
    platform::log(QStringLiteral("setupAudioEngine"));
    engine_->reconnect([&] { connectEqualizer(active); });
    return true;
}

void AudioPlayer::applyBand(int index)
{
    AudioEqualizer& shared = AudioEqualizer::shared();
    auto& band = equalizer_->band(index);
    band.setFilterType(platform::AudioUnitEQ::FilterType::Parametric);
    band.setFrequency(shared.frequencies().value(index));
    band.setBandwidth(1.0f);
    band.setBypass(false);
    band.setGain(shared.frequencyGains().value(index));
}

void AudioPlayer::createBuffers()
{
    const auto format = *audioOutputFormat();
    const auto capacity = static_cast<std::uint32_t>(format.sampleRate * bufferSeconds);
    buffers.clear();
    for (int i = 0; i < bufferCount; ++i)
        buffers.push_back(std::make_shared<platform::PCMBuffer>(format, capacity));
}

void AudioPlayer::setup()
{
    setupAudioEngine();
    createBuffers();
    player_->prepare(buffers.front()->frameCapacity());
    scheduleBuffers();
}

void AudioPlayer::observeEqualizer()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](const QString& name, void (AudioPlayer::*handler)(const platform::Notification&)) {
        equalizerObservations_.emplace_back(
            center, center.addObserver(name, [weak = weakSelf(), handler](const platform::Notification& notification) {
                if (auto self = weak.lock())
                    ((*self).*handler)(notification);
            }));
    };
    observe(AudioEqualizerNotifications::frequencyChanged, &AudioPlayer::equalizerFrequencyChanged);
    observe(AudioEqualizerNotifications::globalGainChanged, &AudioPlayer::equalizerGlobalGainChanged);
    observe(AudioEqualizerNotifications::presetChanged, &AudioPlayer::equalizerPresetChanged);
}

// MARK: - Buffer cycle

void AudioPlayer::scheduleBuffers()
{
    std::lock_guard gate(fillGate_);
    const auto pass = pass_.load();
    for (const auto& buffer : buffers)
        addFill(buffer, pass);
}

void AudioPlayer::scheduleBuffer(const std::shared_ptr<platform::PCMBuffer>& buffer)
{
    std::lock_guard gate(fillGate_);
    addFill(buffer, pass_.load());
}

void AudioPlayer::addFill(const std::shared_ptr<platform::PCMBuffer>& buffer, std::uint64_t pass)
{
    auto self = weakSelf().lock();
    if (!self)
        return;
    buffer->setFrameLength(0);
    auto operation = std::make_shared<FillBufferOperation>(self, buffer);
    operation->setCompletionBlock([weak = weakSelf(), op = operation.get(), pass] {
        if (auto player = weak.lock())
            player->fillOperationFinished(*op, pass);
    });
    fillBufferQueue().addOperation(std::move(operation));
}

void AudioPlayer::fillOperationFinished(const FillBufferOperation& operation, std::uint64_t pass)
{
    // A fill begun before a seek, rewind or stop is never scheduled after it: the pass is
    // checked and the buffer scheduled under the gate, and a pass ends (under the gate)
    // before the node stops, so the stop discards whatever came in first.
    std::lock_guard gate(fillGate_);
    if (operation.isCancelled() || pass != pass_.load())
        return;
    std::shared_ptr<platform::PCMBuffer> buffer = operation.buffer();
    const bool reachedEndOfFile = operation.reachedEndOfFile();
    player_->scheduleBuffer(buffer, [weak = weakSelf(), buffer, reachedEndOfFile, pass](bool playedToEnd) {
        if (!playedToEnd)
            return;
        if (auto player = weak.lock())
            player->bufferPlayed(buffer, reachedEndOfFile, pass);
    });
    ++scheduledBufferCount_;
}

void AudioPlayer::bufferPlayed(const std::shared_ptr<platform::PCMBuffer>& buffer, bool reachedEndOfFile, std::uint64_t pass)
{
    if (!reachedEndOfFile) {
        // Checked and added under the gate, so a refill of an older pass never reaches
        // the demultiplexer after a seek moved it. A pause is no reason to leave the buffer
        // out: it would be missing from the cycle for good (stop, seek, rewind and rebuild
        // end the pass instead).
        std::lock_guard gate(fillGate_);
        if (pass == pass_.load())
            addFill(buffer, pass);
        return;
    }
    platform::mainQueue::async([weak = weakSelf(), pass] {
        if (auto player = weak.lock())
            player->handleEndOfFile(pass);
    });
}

void AudioPlayer::handleEndOfFile(std::uint64_t pass)
{
    // Once per pass: the buffers queued behind the last audio, and anything of a pass a
    // seek or rewind has ended, count for nothing.
    if (pass != pass_.load() || endHandledPass_ == pass)
        return;
    endHandledPass_ = pass;
    if (loop_) {
        // The end is told a little before it is heard, and the rewind drops what the device
        // still holds: it waits until the track was heard whole (a seek or stop meanwhile
        // ends the pass, and with it the wait).
        if (const double held = secondsStillToBeHeard(); held > 0)
            platform::mainQueue::asyncAfter(held, this, [this, pass] {
                if (pass == pass_.load())
                    rewind();
            });
        else
            rewind();
    } else {
        pause();
        wasPlaying_ = false;
        // So that the next play starts again, whatever the container said its length was.
        if (duration() > 0)
            lastCurrentTime_ = duration();
    }
    notifyEndOfFile();
}

double AudioPlayer::secondsStillToBeHeard() const
{
    const double rate = engine_ ? engine_->outputFormat().sampleRate : 0;
    return rate > 0 ? double(engine_->heldFrames()) / rate : 0;
}

void AudioPlayer::notifyEndOfFile()
{
    if (auto delegate = delegate_.get())
        delegate->audioPlayerDidFinishPlaying(this, true);
}

void AudioPlayer::stopFills()
{
    {
        std::lock_guard gate(fillGate_);
        ++pass_;
    }
    player_->stop();
    fillBufferQueue().cancelAllOperations();
}

void AudioPlayer::seekOnFillQueue(std::int64_t timestamp, int flags)
{
    auto self = weakSelf().lock();
    if (!self)
        return;
    // Holds the player as a fill does: a player let go meanwhile never waits for it.
    fillBufferQueue().addOperation([self, timestamp, flags] {
        if (avformat_seek_file(self->formatContext(), *self->audioStreamIndex(), std::numeric_limits<std::int64_t>::min(),
                               timestamp, std::numeric_limits<std::int64_t>::max(), flags) < 0)
            platform::log(QString::fromLatin1(seekFailedLine));
        self->flushDecoder();
    });
}

void AudioPlayer::rewind()
{
    stopFills();
    seekOnFillQueue(0, AVSEEK_FLAG_BACKWARD);
    timeOffset_ = 0;
    lastCurrentTime_ = 0;
    createBuffers();
    scheduleBuffers();
    // A pause that came between the last audio and this turn of the main queue holds.
    if (playing_.load())
        player_->play();
}

// MARK: - Transport

void AudioPlayer::setPlaying(bool playing)
{
    if (playing_.load() == playing)
        return;
    playing_.store(playing);
    emit playingChanged();
}

void AudioPlayer::setLoop(bool loop)
{
    if (loop_ == loop)
        return;
    loop_ = loop;
    emit loopChanged();
}

void AudioPlayer::play()
{
    if (!player_)
        return;
    // A container that states no duration never puts the position past it: there the end
    // of the pass, with no seek since, is what restarts the file.
    const bool ended = duration() > 0 ? currentTime() >= duration() : endHandledPass_ == pass_.load();
    if (ended) {
        pause();
        seek(0);
    }
    player_->play();
    setPlaying(true);
}

void AudioPlayer::pause()
{
    if (!player_)
        return;
    wasPlaying_ = player_->isPlaying();
    player_->pause();
    setPlaying(false);
}

void AudioPlayer::stop()
{
    if (!player_)
        return;
    setPlaying(false);
    // Fills still under way end with the pass, so only a seek brings sound back.
    {
        std::lock_guard gate(fillGate_);
        ++pass_;
    }
    player_->stop();
    fillBufferQueue().cancelAllOperations();
}

void AudioPlayer::seek(double target)
{
    if (!player_)
        return;
    double t = (std::isnan(target) || target < 0) ? 0 : target;
    // Past the end is the end, where the file states one.
    if (const double length = duration(); length > 0 && t > length)
        t = length;
    const double timestamp = std::trunc(t / *audioStreamTimebase());
    // A target no timestamp can hold (infinity in a file of unknown length) is refused
    // before anything changes: the player goes on as it was. 2^63 is the first value that
    // no longer fits.
    if (!std::isfinite(t) || !(timestamp < 9223372036854775808.0))
        return;
    const bool forward = t >= currentTime();

    timeOffset_ = t;
    lastCurrentTime_ = t;
    setPlaying(false);
    stopFills();
    seekOnFillQueue(static_cast<std::int64_t>(timestamp), forward ? AVSEEK_FLAG_ANY : AVSEEK_FLAG_BACKWARD);
    createBuffers();
    scheduleBuffers();

    if (wasPlaying_)
        play();
}

double AudioPlayer::currentTime()
{
    if (engine_ && player_ && engine_->isRunning()) {
        if (const auto renderTime = player_->lastRenderTime()) {
            if (const auto playerTime = player_->playerTime(*renderTime); playerTime && playerTime->sampleRate > 0) {
                lastCurrentTime_ = playerTime->seconds() + timeOffset_;
                const double length = duration();
                if (length > 0 && lastCurrentTime_ > length)
                    lastCurrentTime_ = length;
            }
        }
    }
    return lastCurrentTime_;
}

void AudioPlayer::setVolume(float volume)
{
    if (engine_)
        engine_->mainMixerNode().setOutputVolume(volume);
    const bool changed = volume_ != volume;
    volume_ = volume;
    if (changed)
        emit volumeChanged();
    if (auto delegate = delegate_.get())
        delegate->audioPlayerDidChangeVolume(this, volume);
}

// MARK: - Notifications

void AudioPlayer::audioEngineConfigurationChanged()
{
    if (!player_ || switchEqualizerInPlace())
        return;
    currentTime(); // the position the new graph goes on from
    pause();
    setPlaying(false);
    // No fill may run while the graph it schedules into is replaced.
    stopFills();
    setupAudioEngine();
    seek(lastCurrentTime_);
}

void AudioPlayer::equalizerFrequencyChanged(const platform::Notification& notification)
{
    if (!equalizer_)
        return;
    const auto index = bandIndex(notification.object);
    if (!index || *index < 0 || *index >= equalizer_->bandCount())
        return;
    applyBand(static_cast<int>(*index));
}

void AudioPlayer::equalizerGlobalGainChanged(const platform::Notification&)
{
    if (equalizer_)
        equalizer_->setGlobalGain(AudioEqualizer::shared().globalGain());
}

void AudioPlayer::equalizerPresetChanged(const platform::Notification&)
{
    if (!equalizer_)
        return;
    for (int i = 0; i < equalizer_->bandCount(); ++i)
        applyBand(i);
}
