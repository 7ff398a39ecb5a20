// wendle-bench export FILE --format aac|alac
// Exports FILE into a temporary home and times the ffmpeg command doing the same encode.

#include "bench/Bench.h"
#include "engine/AudioExporter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int runs = 3; // the best of each, against a busy machine

class Waiter : public QObject, public AudioExporterDelegate {
public:
    void exportProgress(float) override {}
    void exportFinished(AudioExporter*, std::optional<ExportError> error) override
    {
        result = error;
        finished = true;
        loop.quit();
    }
    QEventLoop loop;
    bool finished = false;
    std::optional<ExportError> result;
};

int usage()
{
    std::fprintf(stderr, "usage: wendle-bench export FILE --format aac|alac\n");
    return 2;
}

// The container's first audio stream, as ffmpeg's "-map 0:a:0" takes it.
int firstAudioStream(const QString& path)
{
    AVFormatContext* format = nullptr;
    const QByteArray bytes = path.toUtf8();
    if (avformat_open_input(&format, bytes.constData(), nullptr, nullptr) != 0)
        return -1;
    int index = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                index = static_cast<int>(i);
        }
    }
    avformat_close_input(&format);
    return index;
}

} // namespace

static bench::Register reg(QStringLiteral("export"), [](const QStringList& args) -> int {
    if (args.size() != 3 || args.at(1) != QStringLiteral("--format"))
        return usage();
    const QString file = QFileInfo(args.at(0)).absoluteFilePath();
    const QString formatName = args.at(2);
    if (formatName != QStringLiteral("aac") && formatName != QStringLiteral("alac"))
        return usage();
    const std::uint32_t format = formatName == QStringLiteral("aac") ? AudioExporter::aacFormat
                                                                     : AudioExporter::appleLosslessFormat;
    const int stream = firstAudioStream(file);
    if (stream < 0) {
        std::fprintf(stderr, "wendle-bench: no audio stream in %s\n", file.toUtf8().constData());
        return 1;
    }
    { // read once, so that neither side pays for the disk
        QFile input(file);
        if (input.open(QIODevice::ReadOnly))
            while (!input.read(1 << 20).isEmpty()) {
            }
    }

    QTemporaryDir home;
    home.setAutoRemove(false); // the output is kept for a look
    AudioExporter::setHomeDirectoryForTesting(home.path());
    double ours = 0;
    QString output;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto exporter = AudioExporter::create(file, stream, format);
        if (!exporter) {
            std::fprintf(stderr, "wendle-bench: %s\n", exporter.error().localizedDescription().toUtf8().constData());
            return 1;
        }
        Waiter waiter;
        (*exporter)->setDelegate(&waiter);
        (*exporter)->exportAudio();
        if (!waiter.finished)
            waiter.loop.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (waiter.result) {
            std::fprintf(stderr, "wendle-bench: the export failed\n");
            return 1;
        }
        const QString path = *(*exporter)->outputPath();
        if (run == 0 || seconds < ours) {
            if (!output.isEmpty())
                QFile::remove(output);
            ours = seconds;
            output = path;
        } else {
            QFile::remove(path);
        }
    }
    AudioExporter::setHomeDirectoryForTesting({});

    QTemporaryDir scratch;
    const QString reference = scratch.filePath(QStringLiteral("ffmpeg.m4a"));
    double theirs = 0;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(reference);
        QProcess ffmpeg;
        QElapsedTimer timer;
        timer.start();
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), file,
                                                QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c:a"),
                                                formatName, reference});
        ffmpeg.closeWriteChannel();
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "wendle-bench: ffmpeg failed\n");
            return 1;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (run == 0 || seconds < theirs)
            theirs = seconds;
    }

    std::printf("export format=%s seconds=%.3f ffmpeg_seconds=%.3f ratio=%.3f output=%s\n",
                formatName.toUtf8().constData(), ours, theirs, ours / theirs, output.toUtf8().constData());
    return 0;
});
