#include "engine/AudioExporter.h"

#include "engine/ExportOperation.h"
#include "platform/audio/FFmpegInput.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PosixError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>
#include <cerrno>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

QMutex homeMutex;
QString& homeOverride()
{
    static QString path;
    return path;
}

// Anything at the path counts, a dangling link included.
bool somethingExistsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

AudioExporter::AudioExporter(const QString& url, int audioStreamIndex, std::uint32_t exportFormat)
    : url_(url),
      exportQueue_(std::make_unique<platform::OperationQueue>(QStringLiteral("export"))),
      audioStreamIndex_(audioStreamIndex),
      exportFormat_(exportFormat)
{
}

AudioExporter::~AudioExporter()
{
    exportQueue_.reset();
    outputFile_.reset();
    avcodec_free_context(&codecContext_);
    if (formatContext_)
        avformat_close_input(&formatContext_);
    converter_.reset();
}

std::expected<std::shared_ptr<AudioExporter>, platform::Error> AudioExporter::create(const QString& url,
                                                                                    int audioStreamIndex,
                                                                                    std::uint32_t exportFormat)
{
    // The last owner may be the export's thread; the teardown belongs to the main thread.
    std::shared_ptr<AudioExporter> exporter(new AudioExporter(url, audioStreamIndex, exportFormat),
                                            [](AudioExporter* p) { platform::deleteOnMainThread(p); });
    exporter->self_ = exporter;
    if (auto error = exporter->openInput())
        return std::unexpected(*error);
    if (auto error = exporter->openDecoder(audioStreamIndex))
        return std::unexpected(*error);
    if (auto error = exporter->createOutputFile(exportFormat))
        return std::unexpected(*error);
    exporter->audioOutputFormat_ =
        platform::AudioFormat{*exporter->outputSampleRate_, static_cast<int>(*exporter->outputChannelCount_)};
    return exporter;
}

std::optional<platform::Error> AudioExporter::openInput()
{
    if (!platform::isOpenableMediaFile(url_))
        return platform::Error::app(couldntOpenFileText);
    const QByteArray path = platform::ffmpegFileInput(url_);
    if (avformat_open_input(&formatContext_, path.constData(), nullptr, nullptr) != 0) {
        formatContext_ = nullptr;
        return platform::Error::app(couldntOpenFileText);
    }
    if (avformat_find_stream_info(formatContext_, nullptr) < 0)
        return platform::Error::app(noStreamInformationText);
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(formatContext_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        platform::log(QString::fromUtf8(tag->key) + QStringLiteral(", ") + QString::fromUtf8(tag->value));
    return std::nullopt;
}

std::optional<platform::Error> AudioExporter::openDecoder(int streamIndex)
{
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
        if (formatContext_->streams[i]->index == streamIndex) {
            stream = formatContext_->streams[i];
            break;
        }
    }
    if (!stream)
        return platform::Error::app(streamNotFoundPrefix + QString::number(streamIndex) + streamNotFoundSuffix);
    codec_ = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec_)
        return platform::Error::app(unsupportedCodecText);
    codecContext_ = avcodec_alloc_context3(codec_);
    if (!codecContext_ || avcodec_parameters_to_context(codecContext_, stream->codecpar) < 0)
        return platform::Error::app(parametersFailedText);
    if (avcodec_open2(codecContext_, codec_, nullptr) < 0)
        return platform::Error::app(couldNotOpenCodecText);
    outputChannelCount_ = codecContext_->ch_layout.nb_channels < 2 ? 1u : 2u;
    outputSampleRate_ = static_cast<double>(codecContext_->sample_rate);
    // A decoder that states its channel count but no order (WAV, AIFF) is read in the
    // default layout for that count.
    converter_ = std::make_unique<FrameConverter>(static_cast<int>(*outputChannelCount_), codecContext_->sample_rate,
                                                  FrameConverter::UnspecifiedOrder::OwnCount,
                                                  FrameConverter::FloatPlanar::Resample);
    if (!converter_->prepare(codecContext_->sample_fmt, codecContext_->ch_layout, codecContext_->sample_rate))
        return platform::Error::app(resamplerFailedText);
    return std::nullopt;
}

// 24 bits for a lossless source deeper than 16 (24- and 32-bit integers, float PCM), which
// Apple Lossless then keeps; 16 for the rest, lossy sources among them.
int AudioExporter::losslessBitDepth(const AVCodecContext* decoder)
{
    if (!decoder)
        return 16;
    int bits = decoder->bits_per_raw_sample;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(decoder->codec_id);
    if (bits <= 0 && descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS))
        bits = 8 * av_get_bytes_per_sample(decoder->sample_fmt);
    return bits > 16 ? 24 : 16;
}

void AudioExporter::setHomeDirectoryForTesting(const QString& path)
{
    QMutexLocker lock(&homeMutex);
    homeOverride() = path;
}

std::optional<QString> AudioExporter::homeDirectory()
{
    {
        QMutexLocker lock(&homeMutex);
        if (!homeOverride().isEmpty())
            return homeOverride();
    }
    // As every program finds the home: $HOME, and the password database only without it.
    if (const QByteArray home = qgetenv("HOME"); !home.isEmpty())
        return QString::fromLocal8Bit(home);
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir)
        return std::nullopt;
    return QString::fromLocal8Bit(entry->pw_dir);
}

std::optional<platform::Error> AudioExporter::createOutputFile(std::uint32_t format)
{
    QString applicationName =
        platform::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (applicationName.isEmpty())
        applicationName = fallbackFolderName;

    const platform::AudioFileSettings settings{format, *outputSampleRate_, static_cast<int>(*outputChannelCount_),
                                               true, losslessBitDepth(codecContext_)};

    const QFileInfo input(url_);
    QString baseName = input.completeBaseName();
    if (baseName.isEmpty())
        baseName = input.fileName();
    const QString fileName = baseName + QStringLiteral(".m4a");

    const auto home = homeDirectory();
    if (!home)
        return platform::Error::app(noHomeFolderText);
    const QString folder = QDir(*home).filePath(QStringLiteral("Music/") + applicationName);
    if (!somethingExistsAt(folder)) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
        if (error)
            return platform::PosixError::make(error.value(), folder);
    }

    QString candidate = QDir(folder).filePath(fileName);
    for (int counter = 0; somethingExistsAt(candidate); ++counter) {
        if (counter > lastNameCounter)
            return platform::Error::app(noFreeNameText + QDir(folder).filePath(fileName));
        candidate = QDir(folder).filePath(baseName + QStringLiteral("_") + QString::number(counter)
                                          + QStringLiteral(".m4a"));
    }
    outputPath_ = candidate;

    auto writer = platform::AudioFileWriter::openForWriting(candidate, settings);
    if (!writer) {
        platform::log(couldntCreateOutputPrefix + QUrl::fromLocalFile(candidate).toString(QUrl::FullyEncoded));
        return writer.error();
    }
    outputFile_ = std::move(*writer);
    return std::nullopt;
}

void AudioExporter::exportAudio()
{
    auto exporter = self_.lock();
    auto operation = std::make_shared<ExportOperation>(exporter);
    ExportOperation* raw = operation.get(); // alive while its completion runs
    operation->setCompletionBlock([exporter, raw]() mutable {
        // Decided under the lock cancel takes: a cancel either comes first, and the end is
        // cancelled, or finds the export ended and changes nothing.
        bool cancelled = false;
        bool failed = false;
        {
            std::lock_guard lock(exporter->endMutex_);
            cancelled = raw->isCancelled();
            failed = raw->failedWrite();
            exporter->ended_ = true;
        }
        // Nothing on this thread holds the exporter once the report is queued: the report
        // (or whoever else still owns it) lets go last, on the main thread, and no teardown
        // is left behind in the main queue when the program ends.
        raw->releaseExporter();
        platform::mainQueue::async([exporter = std::move(exporter), cancelled, failed] {
            platform::log(exportDoneText);
            std::optional<ExportError> error;
            if (cancelled)
                error = ExportError::cancelled;
            else if (failed)
                error = ExportError::failed;
            if (auto* delegate = exporter->delegate())
                delegate->exportFinished(exporter.get(), error);
        });
    });
    operation->progressBlock = [exporter](float progress) {
        platform::mainQueue::async([exporter, progress] {
            if (auto* delegate = exporter->delegate())
                delegate->exportProgress(progress);
        });
    };
    // A cancel that came before the export leaves nothing to write into: end as cancelled.
    if (cancelled_)
        operation->cancel();
    exportQueue_->addOperation(std::move(operation));
}

void AudioExporter::cancel(QObject*)
{
    std::lock_guard lock(endMutex_);
    // Too late once the export has ended: its report is on the way and the file stays.
    if (ended_)
        return;
    cancelled_ = true;
    exportQueue_->cancelAllOperations();
    if (outputPath_)
        QFile::remove(*outputPath_);
}
