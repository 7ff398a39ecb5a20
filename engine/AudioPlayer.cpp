#include "engine/AudioPlayer.h"

#include "engine/MediaAsset.h"
#include "platform/audio/FFmpegInput.h"
#include "platform/audio/ProtectedContent.h"
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/MainQueue.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace {

platform::Error failure(const QString& text)
{
    return platform::Error::app(text);
}

platform::Error localizedFailure(const char* text)
{
    return platform::Error::app(platform::localized(text));
}

} // namespace

QString AudioPlayer::Errors::streamNotFound(int index)
{
    return QStringLiteral("Audio stream with index ") + QString::number(index) + QStringLiteral(" not found");
}

AudioPlayer::AudioPlayer(Key, const QString& path)
    : url_(path), fillBufferQueue_(std::make_unique<platform::OperationQueue>(QStringLiteral("fillBufferQueue")))
{
}

AudioPlayer::~AudioPlayer()
{
    // Observers first: no handler may reach a player being taken apart.
    configurationObservation_.reset();
    equalizerObservations_.clear();
    // No fill may outlive the contexts it reads.
    fillBufferQueue_.reset();
    // Its callback thread ends before the state its completions read goes.
    engine_.reset();
    if (codecContext_)
        avcodec_free_context(&codecContext_);
    if (formatContext_)
        avformat_close_input(&formatContext_);
    converter_.reset();
}

AudioPlayer::Created AudioPlayer::create(const QString& path, Setup setup)
{
    // Owned from the start, so a failure half-way releases whatever was opened.
    auto player = platform::makeMainThreadShared<AudioPlayer>(Key{}, path);
    if (auto opened = player->open(); !opened)
        return std::unexpected(opened.error());
    if (setup == Setup::Playback) {
        player->setup();
        player->observeEqualizer();
    }
    return player;
}

std::shared_ptr<AudioPlayer::Opening> AudioPlayer::createInBackground(const QString& path)
{
    auto opening = std::make_shared<Opening>();
    opening->player_ = platform::makeMainThreadShared<AudioPlayer>(Key{}, path);
    // A thread of its own, not a pooled one: a file that never answers keeps it for good.
    // Until the answer only this thread touches the player.
    platform::backgroundThreads::start([opening] {
        auto opened = opening->player_->open();
        const bool missing = !opened && !QFileInfo::exists(opening->player_->url());
        Opening::finished(opening, std::move(opened), missing);
    });
    return opening;
}

void AudioPlayer::Opening::finished(const std::shared_ptr<Opening>& opening, std::expected<void, platform::Error> opened,
                                    bool missing)
{
    {
        std::lock_guard lock(opening->mutex_);
        opening->fileMissing_ = missing;
        opening->opened_ = std::move(opened);
    }
    opening->answered_.notify_all();
    platform::mainQueue::async([opening] {
        for (auto& [context, done] : std::exchange(opening->waiting_, {}))
            if (context)
                done();
    });
}

bool AudioPlayer::Opening::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, limit, [this] { return opened_.has_value(); });
}

std::optional<AudioPlayer::Created> AudioPlayer::Opening::result()
{
    std::optional<std::expected<void, platform::Error>> opened;
    {
        std::lock_guard lock(mutex_);
        opened = opened_;
    }
    if (!opened)
        return std::nullopt;
    if (!*opened)
        return std::unexpected(opened->error());
    if (!std::exchange(setUp_, true)) {
        player_->setup();
        player_->observeEqualizer();
    }
    return player_;
}

void AudioPlayer::Opening::whenOpened(QObject* context, std::function<void()> done)
{
    bool answered = false;
    {
        std::lock_guard lock(mutex_);
        answered = opened_.has_value();
    }
    if (answered) {
        platform::mainQueue::asyncAfter(0, context, std::move(done));
        return;
    }
    // The answer's turn on the main thread comes after this call, so it finds the callback.
    waiting_.emplace_back(context, std::move(done));
}

std::expected<void, platform::Error> AudioPlayer::open()
{
    // Before anyone holds the player: it is the listed file's, found as a probe finds it.
    if (!platform::isOpenableMediaFile(url_)) {
        const auto found = MediaAsset::otherSpellingFound(url_);
        if (!found)
            return std::unexpected(localizedFailure(Errors::openFile));
        url_ = *found;
    }
    fileSize_ = QFileInfo(url_).size();
    // Checked on the file itself, before the demultiplexer reads a byte of it.
    if (platform::hasProtectedContent(url_))
        return std::unexpected(localizedFailure(Errors::protectedContent));

    const QByteArray path = platform::ffmpegFileInput(url_);
    if (avformat_open_input(&formatContext_, path.constData(), nullptr, nullptr) != 0)
        return std::unexpected(localizedFailure(Errors::openFile));

    if (avformat_find_stream_info(formatContext_, nullptr) < 0)
        return std::unexpected(localizedFailure(Errors::streamInfo));

    if (formatContext_->metadata) {
        const AVDictionaryEntry* tag = nullptr;
        while ((tag = av_dict_get(formatContext_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
            const QString key = QString::fromUtf8(tag->key);
            const QString value = QString::fromUtf8(tag->value);
            platform::log(key + QStringLiteral(", ") + value);
            metadata_.insert(key, value);
        }
    }

    const int index = av_find_best_stream(formatContext_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    audioStreamIndex_ = index;
    if (index < 0)
        return std::unexpected(localizedFailure(Errors::noAudioTrack));

    if (auto opened = openAudioStream(index); !opened)
        return opened;

    return {};
}

std::expected<void, platform::Error> AudioPlayer::openAudioStream(int index)
{
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
        if (formatContext_->streams[i]->index == index) {
            stream = formatContext_->streams[i];
            break;
        }
    }
    if (!stream)
        return std::unexpected(failure(Errors::streamNotFound(index)));

    codec_ = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec_)
        return std::unexpected(localizedFailure(Errors::unsupportedCodec));

    codecContext_ = avcodec_alloc_context3(codec_);
    if (!codecContext_ || avcodec_parameters_to_context(codecContext_, stream->codecpar) < 0)
        return std::unexpected(failure(QString::fromLatin1(Errors::parametersToContext)));

    if (avcodec_open2(codecContext_, codec_, nullptr) < 0)
        return std::unexpected(localizedFailure(Errors::openCodec));

    // A rate no audio format uses would size the buffers in gigabytes: such a
    // stream cannot be played, and is refused where the output format is set up.
    if (codecContext_->sample_rate < 1 || codecContext_->sample_rate > maximumSampleRate)
        return std::unexpected(localizedFailure(Errors::resampler));

    const int channels = codecContext_->ch_layout.nb_channels;
    outputChannelCount_ = channels < 2 ? 1u : 2u;
    outputSampleRate_ = static_cast<double>(codecContext_->sample_rate);
    const int outputChannels = static_cast<int>(*outputChannelCount_);

    // An unspecified input layout is taken as the default layout of the OUTPUT count.
    converter_ = std::make_unique<FrameConverter>(outputChannels, codecContext_->sample_rate,
                                                  FrameConverter::UnspecifiedOrder::OutputLayout,
                                                  FrameConverter::FloatPlanar::Copy);
    if (!converter_->prepare(codecContext_->sample_fmt, codecContext_->ch_layout, codecContext_->sample_rate))
        return std::unexpected(localizedFailure(Errors::resampler));

    const AVRational streamBase = stream->time_base;
    const AVRational codecBase = codecContext_->time_base;
    if (streamBase.num >= 1 && streamBase.den >= 1)
        audioStreamTimebase_ = static_cast<double>(streamBase.num) / streamBase.den;
    else if (codecBase.num >= 1 && codecBase.den >= 1)
        audioStreamTimebase_ = static_cast<double>(codecBase.num) / codecBase.den;
    else
        audioStreamTimebase_ = 0.025;

    // The engine graph sets the same format again when it is built.
    audioOutputFormat_ = platform::AudioFormat{*outputSampleRate_, outputChannels};
    carried_.planes.assign(static_cast<std::size_t>(outputChannels), {});
    carried_.frameCount = 0;
    return {};
}

double AudioPlayer::duration() const
{
    if (!formatContext_ || formatContext_->duration == AV_NOPTS_VALUE)
        return 0;
    // Single precision on purpose: the export computes the same value the same way.
    const float seconds = static_cast<float>(formatContext_->duration) / 1000000.0f;
    return static_cast<double>(seconds);
}

QString AudioPlayer::title() const
{
    if (const auto it = metadata_.constFind(QStringLiteral("title")); it != metadata_.cend())
        return it.value();
    return QFileInfo(url_).completeBaseName();
}

QString AudioPlayer::description() const
{
    if (!formatContext_ || !audioStreamIndex_ || *audioStreamIndex_ < 0
        || static_cast<unsigned>(*audioStreamIndex_) >= formatContext_->nb_streams)
        return {};
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context)
        return {};
    QString text;
    if (avcodec_parameters_to_context(context, formatContext_->streams[*audioStreamIndex_]->codecpar) >= 0) {
        char buffer[256] = {};
        avcodec_string(buffer, sizeof buffer, context, 1);
        text = QString::fromUtf8(buffer);
        if (text.startsWith(QStringLiteral("Audio:")))
            text.remove(0, 7);
    }
    avcodec_free_context(&context);
    return text;
}

QString AudioPlayer::dataSize() const
{
    if (!fileSize_)
        return platform::localized("Unknown");
    return platform::ByteCountFormatter::string(*fileSize_, platform::ByteCountFormatter::Style::File);
}

QString AudioPlayer::dataRate() const
{
    qint64 bitRate = codecContext_ ? codecContext_->bit_rate : 0;
    // Lossless decoders (FLAC, ALAC) state no rate: the container's, from the file's size
    // and length, in place of "Zero KB".
    if (bitRate <= 0 && formatContext_)
        bitRate = std::max<qint64>(formatContext_->bit_rate, 0);
    return platform::ByteCountFormatter::string(bitRate, platform::ByteCountFormatter::Style::Decimal);
}

void AudioPlayer::flushDecoder()
{
    if (codecContext_)
        avcodec_flush_buffers(codecContext_);
    if (converter_)
        converter_->reset();
    carried_.frameCount = 0;
}
