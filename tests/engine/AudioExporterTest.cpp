/*
 * Exercises AudioExporter end to end against fixture audio files. Each test builds an exporter
 * with create() for an input path, stream index and output format, attaches a Recorder as
 * delegate, calls exportAudio(), and pumps the main loop with runUntil until the delegate reports
 * the end. The fixture points the exporter's home directory at a fresh temporary folder in SetUp
 * and clears it in TearDown, so every output lands in that folder's Music subfolder under the
 * bundle name. Write hooks and a simulated disk size on the output file let tests watch or fail
 * single buffer writes, and a QueueGate stalls the export queue so a cancel can come before work
 * starts. Results are checked by probing and decoding the written files with external tools.
 */
#include "engine/AudioExporter.h"
#include "engine/ExportOperation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

using testing_support::decodeSamples;
using testing_support::fixture;
using testing_support::probeAudio;
using testing_support::runUntil;

namespace {

// Bounds every wait for an export's report; runUntil then returns false, and the ASSERT_TRUE
// around it fails the test instead of letting it hang.
constexpr auto exportTimeout = std::chrono::seconds(240); // sanitizer builds on a shared machine

// Resolves a name under the export subfolder of the shared fixtures, e.g. "stereo-3s.flac" becomes
// the fixture path of "export/stereo-3s.flac".
QString exportFixture(const QString& name)
{
    return fixture(QStringLiteral("export/") + name);
}

// Asks ffprobe for the first audio stream's bits_per_raw_sample, printed with no key and no
// section wrapper, so the trimmed output parses as one integer; toInt yields 0 if nothing
// parseable is printed.
int bitsPerRawSample(const QString& path)
{
    return testing_support::runTool(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=bits_per_raw_sample"), QStringLiteral("-of"),
                                     QStringLiteral("default=nw=1:nk=1"), path})
        .trimmed()
        .toInt();
}

// Returns the fixture path unchanged, with no scheme added; create() is given this plain local
// path as its input.
QString fixtureUrl(const QString& name)
{
    return exportFixture(name);
}

// Delegate that records every callback of one export so tests can inspect them after runUntil
// returns; its fields are written and read on the main thread only, so it needs no locking.
class Recorder : public QObject, public AudioExporterDelegate {
public:
    void exportProgress(float progress) override
    {
        // Callbacks must arrive on the main thread; the write hooks in later tests run on the
        // export side instead, which is why they take locks.
        EXPECT_TRUE(platform::isMainThread());
        // Once exportFinished has run, no more progress may come; this catches progress still
        // queued behind the final report.
        EXPECT_FALSE(finished) << "progress after the end";
        // Kept in arrival order so tests can check that the values end at 1.0 and never decrease.
        progress_.push_back(progress);
        // Optional per-test reaction, called after the value is stored.
        if (onProgress)
            onProgress(progress);
    }
    // Records the single final report: an empty error means success, otherwise an ExportError such
    // as cancelled or failed.
    void exportFinished(AudioExporter* exporter, std::optional<ExportError> error) override
    {
        EXPECT_TRUE(platform::isMainThread());
        // A second report trips this check before finished and error are overwritten.
        EXPECT_FALSE(finished) << "reported twice";
        finished = true;
        this->error = error;
        // Kept so tests can check that the report names the exporter it came from.
        this->exporter = exporter;
        // The file is complete when success is reported, not only later.
        if (!error && exporter->outputPath())
            probedAtEnd = probeAudio(*exporter->outputPath());
    }

    std::vector<float> progress_;
    bool finished = false;
    std::optional<ExportError> error;
    AudioExporter* exporter = nullptr;
    // Filled only on success with an output path, by a probe taken inside the callback, so it
    // shows the file as it is at the moment success is reported.
    std::optional<testing_support::ProbedAudio> probedAtEnd;
    std::function<void(float)> onProgress;
};

// Gives each test a fresh temporary home so exports never touch a real Music folder; QTemporaryDir
// deletes it, with all outputs, when the test object is destroyed.
class AudioExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, every path below would be meaningless, so
        // the test stops here.
        ASSERT_TRUE(home.isValid());
        // Must come before any create() call, because the output path is already chosen and its
        // file made when create() returns.
        AudioExporter::setHomeDirectoryForTesting(home.path());
    }
    // Clears the override so later tests, including the HOME test at the end, see the real lookup.
    void TearDown() override { AudioExporter::setHomeDirectoryForTesting({}); }

    // Rebuilds the expected folder, home/Music/<bundle name entry>, apart from the exporter, so
    // tests can check where it wrote.
    QString outputFolder() const
    {
        return QDir(home.path()).filePath(
            QStringLiteral("Music/")
            + platform::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    }
    QString outputFile(const QString& name) const { return QDir(outputFolder()).filePath(name); }

    // On failure it records a non-fatal expectation carrying the error's localized description and
    // returns null, so callers follow it with ASSERT_TRUE.
    std::shared_ptr<AudioExporter> make(const QString& name, std::uint32_t format, int stream = 0)
    {
        auto exporter = AudioExporter::create(fixtureUrl(name), stream, format);
        EXPECT_TRUE(exporter) << (exporter ? "" : exporter.error().localizedDescription().toStdString());
        return exporter ? *exporter : nullptr;
    }

    // The delegate is set before exportAudio so no report can be missed; the main loop then runs
    // until the Recorder has seen exportFinished or the timeout passes.
    bool run(const std::shared_ptr<AudioExporter>& exporter, Recorder& recorder)
    {
        exporter->setDelegate(&recorder);
        exporter->exportAudio();
        return runUntil([&] { return recorder.finished; }, exportTimeout);
    }

    QTemporaryDir home;
};

// Each case exports one fixture and checks codec, rate, channel count, duration and, for lossless
// output, the sample bit depth by probing the written file.
TEST_F(AudioExporterTest, ExportsBothFormatsAtTheStreamsRateAndLayout)
{
    struct Case {
        const char* input;
        std::uint32_t format;
        const char* codec;
        int rate;
        int channels;
        double seconds;
        bool compareSamples;
        // The default of 16 holds for every case but the 24-bit input, whose lossless export is
        // expected to keep 24 bits.
        int bits = 16; // of Apple Lossless
    };
    // The surround case expects two channels out, so it skips the sample comparison, which needs
    // the same layout on both sides.
    const Case cases[] = {
        {"stereo-3s.flac", AudioExporter::appleLosslessFormat, "alac", 44100, 2, 3.0, true},
        {"stereo-3s.flac", AudioExporter::aacFormat, "aac", 44100, 2, 3.0, true},
        {"mono-2s.flac", AudioExporter::appleLosslessFormat, "alac", 48000, 1, 2.0, true},
        {"mono-2s.flac", AudioExporter::aacFormat, "aac", 48000, 1, 2.0, true},
        {"surround-1s.flac", AudioExporter::appleLosslessFormat, "alac", 44100, 2, 1.0, false}, // mixed down
        {"stereo24-2s.flac", AudioExporter::appleLosslessFormat, "alac", 48000, 2, 2.0, true, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.codec);
        // A new capture for each case, so the done message is checked for this export alone.
        platform::LogCapture log;
        auto exporter = make(QString::fromLatin1(c.input), c.format);
        ASSERT_TRUE(exporter);
        const QString base = QFileInfo(QString::fromLatin1(c.input)).completeBaseName();
        // The output path exists as soon as create() returns, before any export has run.
        ASSERT_TRUE(exporter->outputPath());
        const QString path = *exporter->outputPath();
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(exporter->outputChannelCount(), std::optional<std::uint32_t>(c.channels));
        EXPECT_EQ(exporter->outputSampleRate(), std::optional<double>(c.rate));

        Recorder recorder;
        ASSERT_TRUE(run(exporter, recorder));
        EXPECT_EQ(recorder.error, std::nullopt);
        EXPECT_EQ(recorder.exporter, exporter.get());
        // Each successful export is expected to log the done text.
        EXPECT_TRUE(log.contains(AudioExporter::exportDoneText));
        ASSERT_FALSE(recorder.progress_.empty());
        // The last value must be exactly 1.0, and with the sort check below the sequence never
        // goes backwards.
        EXPECT_EQ(recorder.progress_.back(), 1.0f);
        EXPECT_TRUE(std::is_sorted(recorder.progress_.begin(), recorder.progress_.end()));

        ASSERT_TRUE(recorder.probedAtEnd);
        const auto& probed = *recorder.probedAtEnd;
        EXPECT_EQ(probed.codec, QString::fromLatin1(c.codec));
        EXPECT_EQ(probed.sampleRate, c.rate);
        EXPECT_EQ(probed.channels, c.channels);
        // Allows 30 ms either way, e.g. a 3.0 s case passes if the probe reads anything from 2.97
        // to 3.03 s.
        EXPECT_NEAR(probed.duration, c.seconds, 0.03);
        if (c.format == AudioExporter::appleLosslessFormat) {
            EXPECT_EQ(bitsPerRawSample(path), c.bits);
        }

        if (c.compareSamples) {
            // Both files are decoded to raw samples; lossless output must match the source sample
            // for sample.
            const auto source = decodeSamples(exportFixture(QString::fromLatin1(c.input)));
            const auto copy = decodeSamples(path);
            ASSERT_FALSE(source.empty());
            if (c.format == AudioExporter::appleLosslessFormat) {
                EXPECT_EQ(copy, source);
            } else {
                // Lossy output may differ in length by up to 2048 frames, e.g. 4096 interleaved
                // samples for stereo, and must stay above 20 dB signal to error.
                EXPECT_NEAR(double(copy.size()), double(source.size()), 2048.0 * c.channels);
                EXPECT_GT(testing_support::signalToErrorDb(source, copy), 20.0);
            }
        }
        // Removed so the next case with the same input gets the bare base name again instead of a
        // _0 suffix.
        QFile::remove(path);
    }
}

// Tags are logged when the exporter is created, but none of them reach the output file.
TEST_F(AudioExporterTest, CarriesNoTagsOverButPrintsThem)
{
    platform::LogCapture log;
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    // Either case of the title key is accepted in the logged line.
    EXPECT_TRUE(log.contains(QStringLiteral("TITLE, Short")) || log.contains(QStringLiteral("title, Short")));
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    ASSERT_TRUE(recorder.probedAtEnd);
    // Every tag value in both the container and the stream metadata is checked against the
    // source's title.
    for (const auto& tags : {recorder.probedAtEnd->formatTags, recorder.probedAtEnd->streamTags})
        for (auto it = tags.begin(); it != tags.end(); ++it)
            EXPECT_NE(it.value().toString(), QStringLiteral("Short")) << it.key().toStdString();
}

// The base name with .m4a comes first, then _0, _1 and so on, and the lowest free counter wins
// rather than one past the highest.
TEST_F(AudioExporterTest, ChoosesTheFirstFreeNameAndCreatesMissingFolders)
{
    struct Case {
        QStringList taken; // files already in the output folder
        QString expected;
    };
    // The fourth case shows that gaps are filled: with _1 taken and _0 free, _0 is chosen.
    const std::vector<Case> cases{
        {{}, QStringLiteral("stereo-3s.m4a")},
        {{QStringLiteral("stereo-3s.m4a")}, QStringLiteral("stereo-3s_0.m4a")},
        {{QStringLiteral("stereo-3s.m4a"), QStringLiteral("stereo-3s_0.m4a")}, QStringLiteral("stereo-3s_1.m4a")},
        {{QStringLiteral("stereo-3s.m4a"), QStringLiteral("stereo-3s_1.m4a")}, QStringLiteral("stereo-3s_0.m4a")},
        {{QStringLiteral("stereo-3s.m4a/")}, QStringLiteral("stereo-3s_0.m4a")}, // a folder counts as taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString() + " after " + c.taken.join(QLatin1Char(' ')).toStdString());
        // Each case starts from an absent or empty folder; the folder is made only when there are
        // names to place in it, so the first case also covers the exporter creating it.
        QDir(outputFolder()).removeRecursively();
        if (!c.taken.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(outputFolder()));
        }
        for (const QString& name : c.taken) {
            // A trailing slash marks an entry to create as a directory; it is skipped when
            // contents are checked below.
            if (name.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir(outputFolder()).mkdir(name.chopped(1)));
                continue;
            }
            QFile file(outputFile(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("existing");
        }
        auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::aacFormat);
        ASSERT_TRUE(exporter);
        EXPECT_EQ(exporter->outputPath(), std::optional<QString>(outputFile(c.expected)));
        // The chosen name is claimed at once as an empty file, which is how a later create() sees
        // it as taken.
        EXPECT_EQ(QFileInfo(outputFile(c.expected)).size(), 0);
        // Existing files must keep their contents: a taken name is never truncated.
        for (const QString& name : c.taken) {
            if (name.endsWith(QLatin1Char('/')))
                continue;
            QFile file(outputFile(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("existing"));
        }
    }
    // Only "Music" there, the application's folder missing.
    QDir(outputFolder()).removeRecursively();
    // Music itself must still exist, so only the last folder level has to be created here.
    ASSERT_TRUE(QDir(home.path()).exists(QStringLiteral("Music")));
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::aacFormat);
    ASSERT_TRUE(exporter);
    EXPECT_TRUE(QFileInfo(outputFile(QStringLiteral("stereo-3s.m4a"))).isFile());
}

// The first export's output becomes the next input; since that name is taken, the second export
// must go to _0 and the input's bytes must stay unchanged.
TEST_F(AudioExporterTest, ExportingFromTheOutputFolderNeverReplacesTheInput)
{
    auto first = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(first);
    Recorder recorder;
    ASSERT_TRUE(run(first, recorder));
    const QString input = *first->outputPath();
    // Snapshots the finished first output byte for byte before the second export runs.
    const QByteArray before = [&] { QFile f(input); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    auto again = AudioExporter::create(input, 0, AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->outputPath(), std::optional<QString>(outputFile(QStringLiteral("stereo-3s_0.m4a"))));
    Recorder second;
    ASSERT_TRUE(run(*again, second));
    EXPECT_EQ(second.error, std::nullopt);
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(AudioExporterTest, FailsWithAClearErrorWhenEveryNameIsTaken)
{
    ASSERT_TRUE(QDir().mkpath(outputFolder()));
    QStringList names{QStringLiteral("stereo-3s.m4a")};
    // Takes the base name and every counter from 0 through lastNameCounter, so create() has no
    // name left and must fail without overwriting.
    for (int i = 0; i <= AudioExporter::lastNameCounter; ++i)
        names << QStringLiteral("stereo-3s_%1.m4a").arg(i);
    // Pins lastNameCounter to 255 through the count: 1 base name plus 256 counters.
    ASSERT_EQ(names.size(), 257);
    for (const QString& name : names) {
        QFile file(outputFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto exporter = AudioExporter::create(fixtureUrl(QStringLiteral("stereo-3s.flac")), 0, AudioExporter::aacFormat);
    ASSERT_FALSE(exporter);
    EXPECT_EQ(exporter.error().domain, platform::Error::appDomain);
    EXPECT_EQ(exporter.error().code, platform::Error::appCode);
    // The failure is an app-domain error whose recovery suggestion starts with the no-free-name
    // text.
    EXPECT_TRUE(exporter.error().recoverySuggestion().startsWith(AudioExporter::noFreeNameText));
    // No file is added or removed: exactly the 257 placed ones remain.
    EXPECT_EQ(QDir(outputFolder()).entryList(QDir::Files).size(), 257);
}

// Each setup failure must come back from create() as the matching app error and leave the output
// folder absent or empty.
TEST_F(AudioExporterTest, SetUpErrorsCarryTheirTextsAndCreateNoFile)
{
    QTemporaryDir inputs;
    const QString notMedia = inputs.filePath(QStringLiteral("notes"));
    {
        QFile file(notMedia);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' make a file that exists but holds no media.
        file.write(QByteArray(4096, 'x'));
    }
    struct Case {
        QString url;
        int stream;
        QString text;
    };
    // A negative and an out-of-range stream index both give the stream-not-found message with the
    // index placed between its prefix and suffix, e.g. prefix + "7" + suffix.
    const std::vector<Case> cases{
        {inputs.filePath(QStringLiteral("missing.flac")), 0, AudioExporter::couldntOpenFileText},
        {notMedia, 0, AudioExporter::couldntOpenFileText},
        // A name in another protocol's form is a (missing) local file, never that protocol.
        {QStringLiteral("concat:") + exportFixture(QStringLiteral("stereo-3s.flac")), 0,
         AudioExporter::couldntOpenFileText},
        {fixtureUrl(QStringLiteral("stereo-3s.flac")), 7,
         AudioExporter::streamNotFoundPrefix + QStringLiteral("7") + AudioExporter::streamNotFoundSuffix},
        {fixtureUrl(QStringLiteral("stereo-3s.flac")), -1,
         AudioExporter::streamNotFoundPrefix + QStringLiteral("-1") + AudioExporter::streamNotFoundSuffix},
        // A stream that is no audio has no rate to convert at.
        {fixtureUrl(QStringLiteral("video-audio.mkv")), 0, AudioExporter::resamplerFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " " + c.text.toStdString());
        auto exporter = AudioExporter::create(c.url, c.stream, AudioExporter::aacFormat);
        ASSERT_FALSE(exporter);
        EXPECT_EQ(exporter.error(), platform::Error::app(c.text)) << exporter.error().recoverySuggestion().toStdString();
    }
    // Passes whether the output folder was never made or exists with nothing in it.
    EXPECT_FALSE(QFileInfo::exists(outputFolder()) && !QDir(outputFolder()).isEmpty());
}

TEST_F(AudioExporterTest, AWriterThatCannotOpenPassesItsErrorOnAndSaysWhere)
{
    // AAC has no 4000 Hz: the writer refuses the settings.
    platform::LogCapture log;
    auto exporter = AudioExporter::create(fixtureUrl(QStringLiteral("bigframe.flac")), 0, AudioExporter::aacFormat);
    ASSERT_FALSE(exporter);
    // The writer's own error domain is passed through unchanged instead of being replaced by an
    // app error.
    EXPECT_EQ(exporter.error().domain, platform::AudioFileWriter::errorDomain);
    const QString path = outputFile(QStringLiteral("bigframe.m4a"));
    // The log names the output as a fully encoded file URL after the could-not-create prefix.
    EXPECT_TRUE(log.contains(AudioExporter::couldntCreateOutputPrefix
                             + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // The refused output leaves no empty file behind, although a successful create() does make
    // one.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AudioExporterTest, ExportsTheGivenStreamAndSkipsTheOthers)
{
    // Stream index 1 of the container is exported; the expected two channels and two seconds
    // describe that stream alone.
    auto exporter = make(QStringLiteral("video-audio.mkv"), AudioExporter::appleLosslessFormat, 1);
    ASSERT_TRUE(exporter);
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    EXPECT_EQ(recorder.error, std::nullopt);
    ASSERT_TRUE(recorder.probedAtEnd);
    EXPECT_EQ(recorder.probedAtEnd->channels, 2);
    EXPECT_NEAR(recorder.probedAtEnd->duration, 2.0, 0.03);
}

// Holds the export queue so that an operation is still pending when cancelled.
struct QueueGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Queues an operation that blocks its worker on the condition until open turns true; the
    // predicate form of wait also returns at once if release() already ran.
    void block(platform::OperationQueue& queue)
    {
        queue.addOperation([this] {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
        });
    }
    void release()
    {
        // Setting open under the mutex before notifying keeps a waiter from missing the wakeup
        // between its check and its sleep.
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

TEST_F(AudioExporterTest, CancelBeforeTheStartEndsCancelledAndRemovesTheFile)
{
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::aacFormat);
    ASSERT_TRUE(exporter);
    const QString path = *exporter->outputPath();
    QueueGate gate;
    gate.block(exporter->exportQueue());
    Recorder recorder;
    exporter->setDelegate(&recorder);
    exporter->exportAudio();
    // The cancel lands while the export operation is still queued behind the gate, and the empty
    // output file must already be gone when cancel() returns.
    exporter->cancel();
    EXPECT_FALSE(QFileInfo::exists(path));
    // Only after the release can the queued operation run, see the cancel and report.
    gate.release();
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, exportTimeout));
    EXPECT_EQ(recorder.error, std::optional<ExportError>(ExportError::cancelled));
    // No progress at all, since no audio was written.
    EXPECT_TRUE(recorder.progress_.empty());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AudioExporterTest, CancelBeforeExportIsCalledStillEndsCancelled)
{
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::aacFormat);
    ASSERT_TRUE(exporter);
    const QString path = *exporter->outputPath();
    // A cancel before exportAudio is remembered: the later run still reports cancelled and the
    // file is removed.
    exporter->cancel();
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    EXPECT_EQ(recorder.error, std::optional<ExportError>(ExportError::cancelled));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AudioExporterTest, CancelWhileRunningEndsAfterTheBufferInHand)
{
    auto exporter = make(QStringLiteral("stereo-12s.flac"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    const QString path = *exporter->outputPath();
    // The first write waits until the main thread has cancelled: the run is then mid-file.
    std::mutex mutex;
    std::condition_variable cancelledCondition;
    bool cancelled = false;
    int writes = 0;
    AudioExporter* raw = exporter.get();
    // The first write posts cancel() to the main queue and blocks the export thread until it has
    // run, so exactly one buffer is written before the export can see the cancel.
    exporter->outputFile()->setWriteHookForTesting([&](const platform::PCMBuffer&) -> std::optional<platform::Error> {
        std::unique_lock lock(mutex);
        if (++writes == 1) {
            // Runs on the main thread, which runUntil keeps pumping while the hook waits; the wait
            // releases the mutex, so the task can take it below without a deadlock.
            platform::mainQueue::async([&, raw] {
                raw->cancel();
                // Taken after cancel() has returned, so cancelled is set only once the cancel is
                // in place.
                std::lock_guard inner(mutex);
                cancelled = true;
                cancelledCondition.notify_all();
            });
            cancelledCondition.wait(lock, [&] { return cancelled; });
        }
        return std::nullopt;
    });
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    EXPECT_EQ(recorder.error, std::optional<ExportError>(ExportError::cancelled));
    EXPECT_FALSE(QFileInfo::exists(path));
    std::lock_guard lock(mutex);
    // Only the buffer in hand when the cancel came was written; no second write started.
    EXPECT_EQ(writes, 1);
}

TEST_F(AudioExporterTest, AFailedWriteEndsFailedAndKeepsWhatWasWritten)
{
    struct Case {
        int failingWrite; // 1-based
        double keptSeconds;
    };
    // The second case keeps one full first buffer: 430 frames of 1024, 440320 samples, about 9.98
    // seconds at 44100 Hz.
    for (const Case c : {Case{1, 0.0}, Case{2, 440320.0 / 44100}}) {
        SCOPED_TRACE(c.failingWrite);
        platform::LogCapture log;
        auto exporter = make(QStringLiteral("stereo-12s.flac"), AudioExporter::appleLosslessFormat);
        ASSERT_TRUE(exporter);
        const platform::Error diskFull{QStringLiteral("NSPOSIXErrorDomain"), 28,
                                       {{platform::Error::descriptionKey, QStringLiteral("No space left on device")}}};
        // Atomic because the hook runs on the export side while the test reads the count
        // afterwards.
        std::atomic<int> calls = 0;
        exporter->outputFile()->setWriteHookForTesting([&](const platform::PCMBuffer&) -> std::optional<platform::Error> {
            // Counts every call, so with failingWrite 2 the first write succeeds and the second
            // returns the disk-full error.
            return ++calls == c.failingWrite ? std::optional(diskFull) : std::nullopt;
        });
        Recorder recorder;
        ASSERT_TRUE(run(exporter, recorder));
        EXPECT_EQ(recorder.error, std::optional<ExportError>(ExportError::failed));
        // No write is attempted after the failing one.
        EXPECT_EQ(calls.load(), c.failingWrite);
        // The log line joins the write-failure prefix with the error's localized description.
        EXPECT_TRUE(log.contains(ExportOperation::failedToWritePrefix + diskFull.localizedDescription()));
        bool readable = false;
        // The third argument receives whether ffprobe could read the file, which must hold for
        // what was written before the failure.
        testing_support::runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), *exporter->outputPath()},
                                 &readable);
        EXPECT_TRUE(readable) << "the file is finished with what was written";
        // With nothing kept there is no duration to compare.
        if (c.keptSeconds > 0) {
            const auto probed = probeAudio(*exporter->outputPath());
            ASSERT_TRUE(probed);
            EXPECT_NEAR(probed->duration, c.keptSeconds, 0.03);
        }
    }
}

TEST_F(AudioExporterTest, AFullDiskEndsFailedAndLeavesNoUnreadableFile)
{
    // A real export first measures the finished file's size, so the second case can leave room for
    // all the audio but not for the last 16 bytes.
    std::int64_t wholeSize = 0;
    {
        auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
        ASSERT_TRUE(exporter);
        Recorder recorder;
        ASSERT_TRUE(run(exporter, recorder));
        ASSERT_EQ(recorder.error, std::nullopt);
        wholeSize = QFileInfo(*exporter->outputPath()).size();
        QFile::remove(*exporter->outputPath());
    }
    struct Case {
        const char* name;
        std::int64_t space; // bytes the disk takes
    };
    // The audio does not fit; the audio fits but the index that ends the file does not.
    for (const Case c : {Case{"at the first write", 4096}, Case{"at the end", wholeSize - 16}}) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
        ASSERT_TRUE(exporter);
        const QString path = *exporter->outputPath();
        // Limits the bytes the output file may take, so writes past the limit fail with the
        // system's no-space error.
        exporter->outputFile()->setSpaceForTesting(c.space);
        Recorder recorder;
        ASSERT_TRUE(run(exporter, recorder));
        EXPECT_EQ(recorder.error, std::optional<ExportError>(ExportError::failed));
        const QStringList failures = log.lines().filter(ExportOperation::failedToWritePrefix);
        // Exactly one write failure is logged, and it ends with the system's text for ENOSPC.
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].startsWith(ExportOperation::failedToWritePrefix));
        EXPECT_TRUE(failures[0].endsWith(QString::fromUtf8(std::strerror(ENOSPC)))) << failures[0].toStdString();
        // Unlike a failed hooked write, a full disk leaves a file that cannot be read, so it is
        // removed and the removal logged with the file URL.
        EXPECT_TRUE(log.contains(ExportOperation::removedUnreadablePrefix
                                 + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(AudioExporterTest, ACancelAfterTheEndBeforeItsReportChangesNothing)
{
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    const QString path = *exporter->outputPath();
    Recorder recorder;
    exporter->setDelegate(&recorder);
    exporter->exportAudio();
    // The operation has ended; its report waits in the main queue, which has not run.
    exporter->exportQueue().waitUntilAllOperationsAreFinished();
    // The cancel comes after the work is done but before its report is delivered, so the test
    // expects success still reported and the file kept.
    exporter->cancel();
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, exportTimeout));
    EXPECT_EQ(recorder.error, std::nullopt);
    EXPECT_TRUE(probeAudio(path)) << "success is reported and the file is there";
}

TEST_F(AudioExporterTest, AReadErrorMidFileEndsInSuccess)
{
    platform::LogCapture log;
    // The cut input hits a read error partway through; it is logged as end of file, and the export
    // still reports success with a partial file between 0.5 and 2.5 seconds long.
    auto exporter = make(QStringLiteral("cut.m4a"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    EXPECT_EQ(recorder.error, std::nullopt);
    EXPECT_TRUE(log.contains(ExportOperation::endOfFileText));
    ASSERT_FALSE(recorder.progress_.empty());
    EXPECT_EQ(recorder.progress_.back(), 1.0f);
    ASSERT_TRUE(recorder.probedAtEnd);
    EXPECT_GT(recorder.probedAtEnd->duration, 0.5);
    EXPECT_LT(recorder.probedAtEnd->duration, 2.5);
}

TEST_F(AudioExporterTest, BuffersHoldTenSecondsAndProgressComesEveryHundredFrames)
{
    struct Write {
        std::uint32_t length, capacity;
        bool operator==(const Write&) const = default;
    };
    struct Case {
        const char* input;
        std::vector<Write> writes;
        std::vector<float> progress;
    };
    // Capacity 441000 is ten seconds at 44100 Hz and 529200 is twelve; progress comes after every
    // 100 frames of 1024, e.g. 102400 / 44100 / 12 first, then 1.0 at the end. For bigframe, 40000
    // is ten seconds at 4000 Hz and 65535 + 14465 makes the 80000 samples of the whole file.
    const Case cases[] = {
        // 1024-sample frames at 44100 Hz: 430 frames a buffer, then the rest (517 frames in all).
        {"stereo-12s.flac", {{440320, 441000}, {529200 - 440320, 441000}},
         {float(102400.0 / 44100 / 12), float(204800.0 / 44100 / 12), float(307200.0 / 44100 / 12),
          float(409600.0 / 44100 / 12), float(512000.0 / 44100 / 12), 1.0f}},
        // A frame of 65535 samples at 4000 Hz is longer than ten seconds: a buffer of its own.
        // The next buffer is full at once (room for less than the largest frame), and the
        // end of the file is then written as an empty buffer.
        {"bigframe.flac", {{65535, 65535}, {14465, 40000}, {0, 40000}}, {1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto exporter = make(QString::fromLatin1(c.input), AudioExporter::appleLosslessFormat);
        ASSERT_TRUE(exporter);
        std::vector<Write> writes;
        std::mutex writesMutex;
        // Records each buffer's filled length and capacity as handed to the writer, under a mutex
        // because the hook runs on the export side.
        exporter->outputFile()->setWriteHookForTesting([&](const platform::PCMBuffer& buffer) -> std::optional<platform::Error> {
            std::lock_guard lock(writesMutex);
            writes.push_back({buffer.frameLength(), buffer.frameCapacity()});
            return std::nullopt;
        });
        Recorder recorder;
        ASSERT_TRUE(run(exporter, recorder));
        EXPECT_EQ(recorder.error, std::nullopt);
        std::lock_guard lock(writesMutex);
        EXPECT_EQ(writes, c.writes);
        // Compared float for float; bigframe has fewer than 100 frames, so only the final 1.0
        // appears.
        EXPECT_EQ(recorder.progress_, c.progress);
    }
}

TEST_F(AudioExporterTest, AFrameThatDoesNotFitMidPacketStartsAFreshBufferNotAFullOne)
{
    // 88200 Hz: 871 frames of 1012 fill a buffer, the 871st in the middle of a packet of
    // four; the packet's next frame begins the second buffer, which then takes the rest.
    auto exporter = make(QStringLiteral("multiframe.wav"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    std::vector<std::uint32_t> lengths;
    std::mutex writesMutex;
    exporter->outputFile()->setWriteHookForTesting([&](const platform::PCMBuffer& buffer) -> std::optional<platform::Error> {
        std::lock_guard lock(writesMutex);
        // Every buffer, the shorter last one included, has the ten-second capacity at 88200 Hz.
        EXPECT_EQ(buffer.frameCapacity(), 882000u);
        lengths.push_back(buffer.frameLength());
        return std::nullopt;
    });
    Recorder recorder;
    ASSERT_TRUE(run(exporter, recorder));
    EXPECT_EQ(recorder.error, std::nullopt);
    std::lock_guard lock(writesMutex);
    // 1046 frames of 1012 in all: 871 fit, since 871 * 1012 = 881452 and one more frame would
    // reach 882464, and the remaining 175 go to the second buffer.
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{871 * 1012, (1046 - 871) * 1012}));
}

TEST_F(AudioExporterTest, ARunningExportKeepsItsExporterAliveUntilTheEnd)
{
    auto exporter = make(QStringLiteral("stereo-3s.flac"), AudioExporter::appleLosslessFormat);
    ASSERT_TRUE(exporter);
    const QString path = *exporter->outputPath();
    std::weak_ptr<AudioExporter> weak = exporter;
    Recorder recorder;
    exporter->setDelegate(&recorder);
    exporter->exportAudio();
    // The test drops its only reference while the export runs; the export must still finish and
    // report.
    exporter.reset();
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, exportTimeout));
    EXPECT_EQ(recorder.error, std::nullopt);
    // The exporter is freed only after the report, within the same timeout.
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }, exportTimeout));
    EXPECT_TRUE(probeAudio(path));
}

TEST_F(AudioExporterTest, AGoneDelegateIsNotCalled)
{
    auto exporter = make(QStringLiteral("mono-2s.flac"), AudioExporter::aacFormat);
    ASSERT_TRUE(exporter);
    platform::LogCapture log;
    {
        Recorder recorder;
        // The Recorder is destroyed at the end of this block, after which delegate() must read
        // null, so the export runs with no delegate and only the log shows its end.
        exporter->setDelegate(&recorder);
    }
    EXPECT_EQ(exporter->delegate(), nullptr);
    exporter->exportAudio();
    ASSERT_TRUE(runUntil([&] { return log.contains(AudioExporter::exportDoneText); }, exportTimeout));
}

} // namespace

// The home is the environment's, as every program finds it; only without one the user
// database's.
TEST(AudioExporterHome, IsTheEnvironmentsHomeBeforeTheUserDatabases)
{
    const QByteArray saved = qgetenv("HOME");
    // The guard puts HOME back on every exit, including an early return from a failed assertion,
    // so other tests see the original value.
    const auto restore = qScopeGuard([&] { qputenv("HOME", saved); });
    QTemporaryDir elsewhere;
    qputenv("HOME", elsewhere.path().toLocal8Bit());
    EXPECT_EQ(AudioExporter::homeDirectory(), elsewhere.path());
    qunsetenv("HOME");
    // With HOME unset, the expected value is the password database entry of the current user.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir);
    EXPECT_EQ(AudioExporter::homeDirectory(), QString::fromLocal8Bit(entry->pw_dir));
}
