#pragma once

#include "engine/FrameConverter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct SwrContext;

enum class ExportError {
    cancelled, // the export's operation was cancelled
    failed,    // writing a buffer failed
};

class AudioExporter;

// The export's listener; both calls arrive on the main thread, progress before the end.
class AudioExporterDelegate {
public:
    virtual ~AudioExporterDelegate() = default;
    // The part of the file done; the last value is 1.0.
    virtual void exportProgress(float progress) = 0;
    // No error means success: the file at outputPath() is complete.
    virtual void exportFinished(AudioExporter* exporter, std::optional<ExportError> error) = 0;
};

// Exports one audio stream of a media file to an ".m4a" file (AAC or Apple Lossless) in
// ~/Music/<application name>/, at the stream's own rate in one or two channels. The
// conversion runs as one ExportOperation on the exporter's own serial queue; a running
// export keeps the exporter alive until its end has been reported. Made, started and
// cancelled on the main thread.
class AudioExporter : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint32_t aacFormat = platform::audioFormatMPEG4AAC;
    static constexpr std::uint32_t appleLosslessFormat = platform::audioFormatAppleLossless;

    // Set-up error texts (not localized).
    static inline const QString couldntOpenFileText = QStringLiteral("Couldn't open file");
    static inline const QString noStreamInformationText = QStringLiteral("Couldn't find stream information");
    static inline const QString streamNotFoundPrefix = QStringLiteral("Audio stream with index ");
    static inline const QString streamNotFoundSuffix = QStringLiteral(" not found");
    static inline const QString unsupportedCodecText = QStringLiteral("Unsupported coded");
    static inline const QString parametersFailedText = QStringLiteral("avcodec_parameters_to_context failed");
    static inline const QString couldNotOpenCodecText = QStringLiteral("Could not open coded");
    static inline const QString resamplerFailedText = QStringLiteral("Audio resampler failed to initialize");
    static inline const QString noFreeNameText = QStringLiteral("Every export name is taken: ");
    static inline const QString noHomeFolderText = QStringLiteral("Couldn't find the home folder");
    static inline const QString couldntCreateOutputPrefix = QStringLiteral("couldn't create output file ");
    static inline const QString exportDoneText = QStringLiteral("Export done");
    // The folder name when the bundle names no application.
    static inline const QString fallbackFolderName = QStringLiteral("Audio Wendle");
    static constexpr int lastNameCounter = 255;

    // Opens the input file at path (the player's url), sets up decoder and resampler, and
    // creates the empty output file.
    static std::expected<std::shared_ptr<AudioExporter>, platform::Error> create(const QString& url, int audioStreamIndex,
                                                                                 std::uint32_t exportFormat);
    ~AudioExporter() override;

    AudioExporterDelegate* delegate() const { return delegate_.get(); }
    template <class T>
    void setDelegate(T* delegate) { delegate_ = platform::WeakDelegate<AudioExporterDelegate>(delegate); }

    // Starts the export; once for each exporter. (The action is called export elsewhere;
    // that word is taken in C++.)
    void exportAudio();

    const QString& url() const { return url_; }
    std::optional<platform::AudioFormat> audioOutputFormat() const { return audioOutputFormat_; }
    platform::OperationQueue& exportQueue() { return *exportQueue_; }
    std::optional<std::uint32_t> outputChannelCount() const { return outputChannelCount_; }
    std::optional<double> outputSampleRate() const { return outputSampleRate_; }
    std::optional<int> audioStreamIndex() const { return audioStreamIndex_; }
    AVFormatContext* formatContext() const { return formatContext_; }
    AVCodecContext* codecContext() const { return codecContext_; }
    const AVCodec* codec() const { return codec_; }
    // The resampler now in use; every frame goes through it, in its own format and rate.
    SwrContext* swrContext() const { return converter_ ? converter_->context() : nullptr; }
    FrameConverter& frameConverter() { return *converter_; }
    std::uint32_t exportFormat() const { return exportFormat_; }
    bool addToItunes() const { return addToItunes_; }
    void setAddToItunes(bool value) { addToItunes_ = value; }
    const std::optional<QString>& outputPath() const { return outputPath_; }
    platform::AudioFileWriter* outputFile() const { return outputFile_.get(); }

    // Test seam: the home folder in place of the environment's. Empty restores it.
    static void setHomeDirectoryForTesting(const QString& path);
    // $HOME, else the user database's home folder for this process's user (or the test's).
    static std::optional<QString> homeDirectory();
    // The bits per sample Apple Lossless keeps of what the decoder gives: 16 or 24.
    static int losslessBitDepth(const AVCodecContext* decoder);

public slots:
    // Stops the export and deletes the output file; once the export has ended (its report
    // may still be on the way) it changes nothing.
    void cancel(QObject* sender = nullptr);

private:
    AudioExporter(const QString& url, int audioStreamIndex, std::uint32_t exportFormat);

    std::optional<platform::Error> openInput();
    std::optional<platform::Error> openDecoder(int streamIndex);
    std::optional<platform::Error> createOutputFile(std::uint32_t format);

    platform::WeakDelegate<AudioExporterDelegate> delegate_;
    QString url_;
    std::optional<platform::AudioFormat> audioOutputFormat_;
    std::unique_ptr<platform::OperationQueue> exportQueue_;
    std::optional<std::uint32_t> outputChannelCount_;
    std::optional<double> outputSampleRate_;
    std::optional<int> audioStreamIndex_;
    AVFormatContext* formatContext_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    const AVCodec* codec_ = nullptr;
    std::unique_ptr<FrameConverter> converter_;
    std::uint32_t exportFormat_ = aacFormat;
    bool addToItunes_ = false;
    std::optional<QString> outputPath_;
    std::unique_ptr<platform::AudioFileWriter> outputFile_;
    std::weak_ptr<AudioExporter> self_;
    bool cancelled_ = false; // main thread
    std::mutex endMutex_;    // the export's end against a cancel
    bool ended_ = false;
};
