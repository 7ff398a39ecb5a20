// Arbitrary bytes as a media file: opened as a player and decoded to the end. The first
// byte picks the file's extension, which the demultiplexer's probing takes as a hint.
#include "engine/AudioPlayer.h"
#include "engine/FillBufferOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char* const extensions[] = {".mp3", ".m4a", ".flac", ".ogg", ".opus", ".wav", ".wma", ".mp4", ".mkv", ".bin"};
constexpr std::size_t extensionCount = sizeof extensions / sizeof extensions[0];
QString directory;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    av_log_set_level(AV_LOG_QUIET);
    directory = QDir::tempPath() + QStringLiteral("/wendle-fuzz-") + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(directory);
    std::atexit([] { QDir(directory).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString path = directory + QStringLiteral("/input") + QString::fromLatin1(extensions[data[0] % extensionCount]);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    if (auto player = AudioPlayer::create(path, AudioPlayer::Setup::DecodingOnly)) {
        const platform::AudioFormat format = *(*player)->audioOutputFormat();
        // Far more fills than any input of this size can feed: a fill that never ends would be a fault.
        for (int i = 0; i < 100000; ++i) {
            auto buffer = std::make_shared<platform::PCMBuffer>(format, static_cast<std::uint32_t>(format.sampleRate * 0.5));
            auto operation = std::make_shared<FillBufferOperation>(*player, buffer);
            (*player)->fillBufferQueue().addOperation(operation);
            (*player)->fillBufferQueue().waitUntilAllOperationsAreFinished();
            const auto& filled = *operation->buffer();
            if (filled.frameLength() > filled.frameCapacity())
                std::abort();
            if (operation->reachedEndOfFile())
                break;
        }
    }
    QFile::remove(path);
    return 0;
}
