// The real device path for a playlist: two items through the SDL output into a PulseAudio
// null sink, recorded from its monitor. Runs only where scripts/test.d/pulseaudio.sh
// started the server.
#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/DocumentController.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr int recordRate = 44100;

double power(const float* samples, std::size_t count, double frequency)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / recordRate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST(PulseAudioPath, TheSecondItemOfAPlaylistFollowsTheFirst)
{
    const QString sink = qEnvironmentVariable("WENDLE_PULSE_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the PulseAudio null sink of scripts/test.d/pulseaudio.sh";
    platform::UserDefaults::standard().resetForTesting();
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, false);
    platform::AudioEngine::setDefaultOutputFactory({});
    registerDocumentScenes();
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);

    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("two.m3u"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#EXTM3U\n%1\n%2\n")
                       .arg(testing_support::fixture(QStringLiteral("playlist-a.flac")),
                            testing_support::fixture(QStringLiteral("playlist-b.flac")))
                       .toUtf8());
    }
    const QString recording = dir.filePath(QStringLiteral("recorded.raw"));
    QProcess parec;
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                                           QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(recordRate),
                                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"), recording});
    ASSERT_TRUE(parec.waitForStarted(10000));
    testing_support::runFor(500ms);

    platform::Document* opened = nullptr;
    platform::DocumentController::shared().openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(list), true, [&](platform::Document* d, bool, const platform::Error*) { opened = d; });
    auto* document = qobject_cast<Document*>(opened);
    ASSERT_TRUE(document);
    PlayerViewController* controller = document->playerViewController();
    ASSERT_TRUE(controller && controller->audioPlayer());
    const auto items = controller->mediaItems();
    controller->togglePlayPause();
    // The second follows the first, then the first comes round again.
    EXPECT_TRUE(testing_support::runUntil([&] { return controller->currentMediaItem() == items[1]; }, 30s));
    EXPECT_TRUE(testing_support::runUntil([&] { return controller->currentMediaItem() == items[0]; }, 30s));
    document->close();
    testing_support::runFor(300ms);
    parec.terminate();
    parec.waitForFinished(10000);

    QFile recorded(recording);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray bytes = recorded.readAll();
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));

    // Each 50 ms window that sounds is the first item's pitch or the second's.
    constexpr std::size_t window = recordRate / 20;
    int firstAWindow = -1, firstBWindow = -1, aWindows = 0, bWindows = 0;
    for (std::size_t i = 0; i + window <= samples.size(); i += window) {
        double energy = 0;
        for (std::size_t j = i; j < i + window; ++j)
            energy += double(samples[j]) * samples[j];
        if (energy / window < 1e-4) // below -40 dBFS: silence between or around the items
            continue;
        const bool isA = power(&samples[i], window, 440) > power(&samples[i], window, 1320);
        const int index = int(i / window);
        if (isA) {
            ++aWindows;
            if (firstAWindow < 0)
                firstAWindow = index;
        } else {
            ++bWindows;
            if (firstBWindow < 0)
                firstBWindow = index;
        }
    }
    EXPECT_GE(aWindows, 15) << "the first item was not heard";
    EXPECT_GE(bWindows, 15) << "the second item was not heard";
    EXPECT_GE(firstAWindow, 0);
    EXPECT_GT(firstBWindow, firstAWindow) << "the second item sounded before the first";
}

} // namespace
