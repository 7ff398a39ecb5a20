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

// Plays the playlist from its first entry through the sink until each entry of `steps`
// has in turn become current, and answers what was heard: one letter per 50 ms that
// sounds, "a" for the first fixture's pitch, "b" for the second's.
QString hearPlaylist(const QStringList& entries, const QList<int>& steps)
{
    const QString sink = qEnvironmentVariable("WENDLE_PULSE_SINK");
    platform::UserDefaults::standard().resetForTesting();
    platform::UserDefaults::standard().setBool(UserDefaultKeys::autoPlayOnOpen, false);
    platform::AudioEngine::setDefaultOutputFactory({});
    registerDocumentScenes();
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);

    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.m3u"));
    {
        QFile file(list);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#EXTM3U\n" + entries.join(u'\n') + u'\n').toUtf8());
    }
    const QString recording = dir.filePath(QStringLiteral("recorded.raw"));
    QProcess parec;
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=%1.monitor").arg(sink), QStringLiteral("--raw"),
                                           QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(recordRate),
                                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"), recording});
    if (!parec.waitForStarted(10000)) {
        ADD_FAILURE() << "parec did not start";
        return {};
    }
    testing_support::runFor(500ms);

    platform::Document* opened = nullptr;
    platform::DocumentController::shared().openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(list), true, [&](platform::Document* d, bool, const platform::Error*) { opened = d; });
    auto* document = qobject_cast<Document*>(opened);
    PlayerViewController* controller = document ? document->playerViewController() : nullptr;
    if (!controller || !controller->audioPlayer()) {
        ADD_FAILURE() << "the playlist did not open with a player";
        return {};
    }
    const auto items = controller->mediaItems();
    controller->togglePlayPause();
    for (int step : steps)
        EXPECT_TRUE(testing_support::runUntil([&] { return controller->currentMediaItem() == items[step]; }, 30s))
            << "entry " << step << " did not become current";
    document->close();
    testing_support::runFor(300ms);
    parec.terminate();
    parec.waitForFinished(10000);

    QFile recorded(recording);
    EXPECT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray bytes = recorded.readAll();
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));

    constexpr std::size_t window = recordRate / 20;
    QString heard;
    for (std::size_t i = 0; i + window <= samples.size(); i += window) {
        double energy = 0;
        for (std::size_t j = i; j < i + window; ++j)
            energy += double(samples[j]) * samples[j];
        if (energy / window < 1e-4) // below -40 dBFS: silence between or around the items
            continue;
        heard += power(&samples[i], window, 440) > power(&samples[i], window, 1320) ? u'a' : u'b';
    }
    return heard;
}

class PulseAudioPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("WENDLE_PULSE_SINK").isEmpty())
            GTEST_SKIP() << "needs the PulseAudio null sink of scripts/test.d/pulseaudio.sh";
    }
    const QString a_ = testing_support::fixture(QStringLiteral("playlist-a.flac"));
    const QString b_ = testing_support::fixture(QStringLiteral("playlist-b.flac"));
    // Each fixture sounds 1.5 s: 30 windows.
    static constexpr int trackWindows = 30;
};

TEST_F(PulseAudioPath, TheSecondItemOfAPlaylistFollowsTheFirst)
{
    // The second follows the first, then the first comes round again.
    const QString heard = hearPlaylist({a_, b_}, {1, 0});
    // Each whole, less the two windows it may share with the silence around it.
    const qsizetype firstA = heard.left(heard.indexOf(u'b')).count(u'a');
    EXPECT_GE(firstA, trackWindows - 2) << "the first item was not heard whole: " << heard.toStdString();
    EXPECT_GE(heard.count(u'b'), trackWindows - 2) << "the second item was not heard whole: " << heard.toStdString();
    ASSERT_GE(heard.indexOf(u'a'), 0);
    EXPECT_GT(heard.indexOf(u'b'), heard.indexOf(u'a')) << "the second item sounded before the first";
}

TEST_F(PulseAudioPath, AMissingEntryIsSkippedAndTheNextTrackFollows)
{
    QTemporaryDir dir;
    const QString heard = hearPlaylist({a_, dir.filePath(QStringLiteral("missing.flac")), b_}, {2, 0});
    const qsizetype firstB = heard.indexOf(u'b');
    ASSERT_GT(firstB, 0) << "the next track was not heard: " << heard.toStdString();
    // Once through the first track, not again under the missing entry's name.
    EXPECT_GE(heard.left(firstB).count(u'a'), trackWindows / 2);
    EXPECT_LT(heard.left(firstB).count(u'a'), trackWindows * 3 / 2) << heard.toStdString();
    EXPECT_GE(heard.count(u'b'), trackWindows / 2);
}

} // namespace
