#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct SwrContext;

// The player of one opened media file: the demultiplexer, the decoder and the resampler
// that turn it into float planar samples at the file's own rate, in one or two channels.
// A player exists only opened; a new file means a new player.
class AudioPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString dataSize READ dataSize CONSTANT)
    Q_PROPERTY(QString dataRate READ dataRate CONSTANT)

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
    static std::expected<std::shared_ptr<AudioPlayer>, platform::Error> create(const QString& path);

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

    // The demultiplexer, decoder and resampler. Only the fill operation running on
    // fillBufferQueue touches them, or the main thread while no fill runs (seek, rewind).
    AVFormatContext* formatContext() const { return formatContext_; }
    AVCodecContext* codecContext() const { return codecContext_; }
    SwrContext* swrContext() const { return swrContext_; }
    // What the resampler was set up to read: a frame in another sample format, or with
    // fewer channels, would make it read past the frame's planes.
    int resamplerInputFormat() const { return resamplerInputFormat_; }
    int resamplerInputChannelCount() const { return resamplerInputChannelCount_; }

    // Runs the fill operations, one at a time.
    platform::OperationQueue& fillBufferQueue() { return *fillBufferQueue_; }
    // The three half-second sample buffers (the engine graph creates them).
    std::vector<std::shared_ptr<platform::PCMBuffer>> buffers;

    // Samples of the last decoded frame that did not fit into the buffer being filled; the
    // next fill starts with them, so frames of varying size lose nothing. Fill queue only.
    struct CarriedSamples {
        std::vector<std::vector<float>> planes; // one per output channel, reused
        std::uint32_t frameCount = 0;
    };
    CarriedSamples& carriedSamples() { return carried_; }

    // Flushes the decoder and drops the carried samples: what a seek or rewind does after
    // moving the demultiplexer, while no fill runs.
    void flushDecoder();

private:
    std::expected<void, platform::Error> open();
    std::expected<void, platform::Error> openAudioStream(int index);

    QString url_;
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
    SwrContext* swrContext_ = nullptr;
    int resamplerInputFormat_ = -1;
    int resamplerInputChannelCount_ = 0;
    CarriedSamples carried_;

    // The transport state (delegate, playing, loop, wasPlaying, timeOffset, lastCurrentTime,
    // volume) and the engine graph (engine, player node, equalizer unit) join here.
};
