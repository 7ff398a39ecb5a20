/*
 * Each helper runs an external tool through runTool and reads its standard output: probeAudio
 * parses ffprobe's JSON into a ProbedAudio, and decodeSamples turns ffmpeg's raw output into
 * floats. signalToErrorDb then compares two such sample vectors, such as a decoded source and a
 * decoded lossy copy. No state is shared between calls.
 */
#pragma once

// Looks at written media files with the ffprobe and ffmpeg commands, independently of the
// code under test.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace testing_support {

// Filled only by probeAudio; a field whose entry ffprobe leaves out keeps its zero or empty value.
struct ProbedAudio {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;   // of the container, in seconds
    QVariantMap formatTags;
    QVariantMap streamTags;
};

// Waits up to one minute for the tool to start and five for it to finish. Standard output is
// returned even when the run failed, so callers that care must pass ok.
inline QByteArray runTool(const QString& program, const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // The && short-circuits, so a program that never starts is not waited on to finish.
    const bool finished = process.waitForStarted(60000) && process.waitForFinished(300000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// The first audio stream of the file, or none when ffprobe cannot read it.
inline std::optional<ProbedAudio> probeAudio(const QString& path)
{
    bool ok = false;
    const QByteArray json = runTool(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=codec_name,sample_rate,channels:stream_tags:format=duration:"
                                                    "format_tags"),
                                     QStringLiteral("-of"), QStringLiteral("json"), path},
                                    &ok);
    // A failed run means no answer, whatever ffprobe printed.
    if (!ok)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    // A readable file with no audio stream gives an empty streams array, so it also yields none.
    if (streams.isEmpty())
        return std::nullopt;
    const QJsonObject stream = streams.first().toObject();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    ProbedAudio probed;
    probed.codec = stream.value(QStringLiteral("codec_name")).toString();
    // The code reads sample_rate and duration as JSON strings and channels as a number; a missing
    // or unparsable value becomes 0.
    probed.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
    probed.channels = stream.value(QStringLiteral("channels")).toInt();
    probed.duration = format.value(QStringLiteral("duration")).toString().toDouble();
    // Absent tags give an empty map.
    probed.formatTags = format.value(QStringLiteral("tags")).toObject().toVariantMap();
    probed.streamTags = stream.value(QStringLiteral("tags")).toObject().toVariantMap();
    return probed;
}

// The first audio stream decoded to interleaved 32-bit float samples.
inline std::vector<float> decodeSamples(const QString& path)
{
    const QByteArray bytes = runTool(QStringLiteral("ffmpeg"),
                                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                      QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                      QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-c:a"),
                                      QStringLiteral("pcm_f32le"), QStringLiteral("-")});
    // Only whole floats are kept: 10 bytes give 2 samples, and the trailing 2 bytes are dropped.
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    // This guard skips the copy when there is no output, for example after ffmpeg fails.
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Signal-to-error ratio in dB of a lossy copy against its source, over their common length.
inline double signalToErrorDb(const std::vector<float>& source, const std::vector<float>& copy)
{
    // Samples past the shorter vector's end are ignored.
    const std::size_t count = std::min(source.size(), copy.size());
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < count; ++i) {
        signal += double(source[i]) * source[i];
        const double difference = double(source[i]) - copy[i];
        error += difference * difference;
    }
    // With no error at all, including when either vector is empty, the result is capped at 200 dB
    // instead of dividing by zero.
    if (error == 0)
        return 200;
    // For example, signal energy 1.0 against error 0.001 gives 10 · log10(1000) = 30 dB.
    return 10 * std::log10(signal / error);
}

} // namespace testing_support
