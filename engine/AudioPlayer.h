#pragma once

#include "engine/AudioPlayerDelegate.h"
#include "engine/FrameConverter.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <expected>
#include <limits>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct SwrContext;
class FillBufferOperation;

// The player of one opened media file: the demultiplexer, the decoder and the resampler
// that turn it into float planar samples at the file's own rate, in one or two channels.
// A player exists only opened; a new file means a new player.
class AudioPlayer : public QObject, public std::enable_shared_from_this<AudioPlayer> {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString dataSize READ dataSize CONSTANT)
    Q_PROPERTY(QString dataRate READ dataRate CONSTANT)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool loop READ loop WRITE setLoop NOTIFY loopChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)

public:
    // The texts of the opening failures, in the order of the checks.
    struct Errors {
        static constexpr const char* protectedContent = "File includes DRM-protected content";
        static constexpr const char* openFile = "Couldn't open file";
        static constexpr const char* streamInfo = "Couldn't find stream information";
        static constexpr const char* noAudioTrack = "No audio track found";
        // "Audio stream with index " + index + " not found"; not localized.
        static QString streamNotFound(int index);
        static constexpr const char* unsupportedCodec = "Unsupported coded";
        static constexpr const char* parametersToContext = "avcodec_parameters_to_context failed";
        static constexpr const char* openCodec = "Could not open coded";
        static constexpr const char* resampler = "Audio resampler failed to initialize";
    };

    // The highest sample rate played (that of the fastest studio formats).
    static constexpr int maximumSampleRate = 768000;

    // Opens the file at path on the main thread. The shared pointer's deleter runs the
    // destructor on the main thread, whichever owner lets go last.
    // Playback: the whole player, its engine graph built and its first three fills under
    // way. DecodingOnly: the demultiplexer, decoder and resampler and nothing else, for
    // tools and tests that drive FillBufferOperation themselves; its transport does nothing.
    enum class Setup { Playback, DecodingOnly };
    using Created = std::expected<std::shared_ptr<AudioPlayer>, platform::Error>;
    static Created create(const QString& path, Setup setup = Setup::Playback);

    // A Playback player whose file is opened on a worker thread of its own: an open or a
    // first read may block (a stuck mount, a file held by another program) and the
    // interface must not wait for it. The graph is built on the main thread once opened.
    class Opening {
    public:
        // Whether the file has answered, waiting at most the limit for it.
        bool wait(std::chrono::milliseconds limit);
        // The player or why not, once the file has answered; main thread.
        std::optional<Created> result();
        // done runs on the main thread once the file has answered (on a later turn when it
        // has), unless the context is gone by then.
        void whenOpened(QObject* context, std::function<void()> done);
        // Whether a failure was that no file is there (asked on the worker, too).
        bool fileMissing() const { return fileMissing_; }

    private:
        friend class AudioPlayer;
        static void finished(const std::shared_ptr<Opening>& opening, std::expected<void, platform::Error> opened,
                             bool missing);

        std::shared_ptr<AudioPlayer> player_;
        std::mutex mutex_;
        std::condition_variable answered_;
        std::optional<std::expected<void, platform::Error>> opened_;
        bool fileMissing_ = false;
        bool setUp_ = false;
        std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
    };
    static std::shared_ptr<Opening> createInBackground(const QString& path);

    // Only create() can make the key; the constructor is public for makeMainThreadShared.
    struct Key {
    private:
        friend class AudioPlayer;
        Key() = default;
    };
    AudioPlayer(Key, const QString& path);
    ~AudioPlayer() override;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    QString url() const { return url_; }
    // The container's tags, as the container names them.
    const QMap<QString, QString>& metadata() const { return metadata_; }
    std::optional<int> audioStreamIndex() const { return audioStreamIndex_; }
    std::optional<std::uint32_t> outputChannelCount() const { return outputChannelCount_; }
    std::optional<double> outputSampleRate() const { return outputSampleRate_; }
    // Seconds per timestamp unit of the played stream.
    std::optional<double> audioStreamTimebase() const { return audioStreamTimebase_; }
    // Float planar at outputSampleRate with outputChannelCount channels: the format of the
    // graph's connections and of every buffer.
    std::optional<platform::AudioFormat> audioOutputFormat() const { return audioOutputFormat_; }

    // Seconds, computed in single precision; 0 when the container states no duration.
    double duration() const;
    QString title() const;
    QString description() const;
    QString dataSize() const;
    QString dataRate() const;

    // The demultiplexer, decoder and resampler. Only the operation running on
    // fillBufferQueue touches them (the fills, and the moves of seek and rewind), or the
    // thread that opened the file, before the first fill.
    AVFormatContext* formatContext() const { return formatContext_; }
    AVCodecContext* codecContext() const { return codecContext_; }
    // The resampler now in use (none while float planar frames are copied).
    SwrContext* swrContext() const { return converter_ ? converter_->context() : nullptr; }
    // Turns each decoded frame, in its own format, layout and rate, into the output format.
    FrameConverter& frameConverter() { return *converter_; }

    // Runs the fill operations, one at a time.
    platform::OperationQueue& fillBufferQueue() { return *fillBufferQueue_; }
    // The sample buffers of the cycle (the engine graph creates them).
    std::vector<std::shared_ptr<platform::PCMBuffer>> buffers;

    // Samples of the last decoded frame that did not fit into the buffer being filled; the
    // next fill starts with them, so frames of varying size lose nothing. Fill queue only.
    struct CarriedSamples {
        std::vector<std::vector<float>> planes; // one per output channel, reused
        std::uint32_t frameCount = 0;
    };
    CarriedSamples& carriedSamples() { return carried_; }

    // Flushes the decoder and the resampler and drops the carried samples: what a seek or
    // rewind does after moving the demultiplexer, while no fill runs.
    void flushDecoder();

    // MARK: Transport (main thread)

    static constexpr const char* seekFailedLine = "avformat_seek_file failed";

    // Held weakly; the delegate must be a QObject.
    template <class Delegate>
    void setDelegate(Delegate* delegate) { delegate_ = platform::WeakDelegate<AudioPlayerDelegate>(delegate); }
    AudioPlayerDelegate* delegate() const { return delegate_.get(); }

    // True while the player is meant to sound; changes only on the main thread.
    bool playing() const { return playing_.load(); }
    // Start again from the beginning after the last buffer has been played.
    bool loop() const { return loop_; }
    void setLoop(bool loop);
    // The main mixer's output volume, 0 to 1; the delegate hears of every set.
    float volume() const { return volume_; }
    void setVolume(float volume);
    // The last position computed or sought, in seconds (saved with the window).
    double lastCurrentTime() const { return lastCurrentTime_; }
    void setLastCurrentTime(double seconds) { lastCurrentTime_ = seconds; }

    // Restarts from 0 when the position has reached the duration.
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Silences, discards what is queued and drops the fills under way; only a seek brings
    // sound back.
    Q_INVOKABLE void stop();
    // Moves to the position, at most the duration where the file states one, and resumes
    // when the player was playing before a pause. A target that no timestamp can hold
    // (infinity where the length is unknown) changes nothing.
    void seek(double seconds);
    // The position in seconds; also stored in lastCurrentTime.
    double currentTime();
    // How long until what has been rendered is heard: the output still holds it. The end
    // of a file is told that much before it sounds.
    double secondsStillToBeHeard() const;

    // The graph, replaced as a whole on every rebuild but the equalizer's switch (read by
    // tests and the benchmark).
    const std::shared_ptr<platform::AudioEngine>& engine() const { return engine_; }
    platform::AudioPlayerNode* playerNode() const { return player_.get(); }
    platform::AudioUnitEQ* equalizerUnit() const { return equalizer_.get(); }
    // Buffers handed to the player node so far (the benchmark's sign that a seek has sound).
    std::uint64_t scheduledBufferCount() const { return scheduledBufferCount_.load(); }

signals:
    void playingChanged();
    void loopChanged();
    void volumeChanged();

private:
    std::weak_ptr<AudioPlayer> weakSelf() { return weak_from_this(); }
    void setPlaying(bool playing);

    // Graph and buffers.
    void setupAudioEngine();
    // Connects the player node to the main mixer, through the equalizer unit when active.
    void connectEqualizer(bool active);
    // The equalizer switched on or off: into or out of the signal path of the running
    // graph. False when the graph is to be built afresh instead.
    bool switchEqualizerInPlace();
    void applyBand(int index);
    void createBuffers();
    void setup();
    void observeEqualizer();

    // The buffer cycle. A pass begins at the opening and at every seek and rewind; fills
    // and played buffers of an older pass count for nothing.
    void scheduleBuffers();
    void scheduleBuffer(const std::shared_ptr<platform::PCMBuffer>& buffer);
    void addFill(const std::shared_ptr<platform::PCMBuffer>& buffer, std::uint64_t pass);
    void fillOperationFinished(const FillBufferOperation& operation, std::uint64_t pass);
    void bufferPlayed(const std::shared_ptr<platform::PCMBuffer>& buffer, bool reachedEndOfFile, std::uint64_t pass);
    void handleEndOfFile(std::uint64_t pass);
    void notifyEndOfFile();
    // Ends the pass: stops the node and cancels the pending fills. The running one is not
    // waited for (a file that stalls would hold the window): it ends on the fill queue, and
    // counts for nothing.
    void stopFills();
    // Moves the demultiplexer to the timestamp (with the flags) and flushes the decoder, on
    // the fill queue after the fill running now and before the fills scheduled next: only
    // that queue touches the decoding contexts while the player plays.
    void seekOnFillQueue(std::int64_t timestamp, int flags);
    void rewind();

    // Notification handlers.
    void audioEngineConfigurationChanged();
    void equalizerFrequencyChanged(const platform::Notification& notification);
    void equalizerGlobalGainChanged(const platform::Notification& notification);
    void equalizerPresetChanged(const platform::Notification& notification);

    std::expected<void, platform::Error> open();
    std::expected<void, platform::Error> openAudioStream(int index);

    QString url_;
    // Read while opening, so that the inspector never asks the file system.
    std::optional<qint64> fileSize_;
    std::unique_ptr<platform::OperationQueue> fillBufferQueue_;
    std::optional<std::uint32_t> outputChannelCount_;
    std::optional<double> outputSampleRate_;
    std::optional<platform::AudioFormat> audioOutputFormat_;
    QMap<QString, QString> metadata_;
    std::optional<int> audioStreamIndex_;
    std::optional<double> audioStreamTimebase_;
    AVFormatContext* formatContext_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    const AVCodec* codec_ = nullptr;
    std::unique_ptr<FrameConverter> converter_;
    CarriedSamples carried_;

    platform::WeakDelegate<AudioPlayerDelegate> delegate_;
    std::shared_ptr<platform::AudioEngine> engine_;
    std::shared_ptr<platform::AudioPlayerNode> player_;
    std::shared_ptr<platform::AudioUnitEQ> equalizer_;
    std::atomic<bool> playing_{false}; // read by the engine's callback thread
    bool loop_ = false;
    bool wasPlaying_ = false;
    double timeOffset_ = 0;
    double lastCurrentTime_ = 0;
    float volume_ = 1.0f;

    std::atomic<std::uint64_t> pass_{0};
    std::uint64_t endHandledPass_ = std::numeric_limits<std::uint64_t>::max(); // main thread
    // Held while a refill or a finished fill checks its pass and acts on it, and while a
    // pass ends, so that nothing of an older pass reaches the demultiplexer or the node
    // after a seek, rewind or stop. Never held while waiting for a fill.
    std::mutex fillGate_;
    std::atomic<std::uint64_t> scheduledBufferCount_{0};

    platform::NotificationObservation configurationObservation_;
    std::vector<platform::NotificationObservation> equalizerObservations_;
};
