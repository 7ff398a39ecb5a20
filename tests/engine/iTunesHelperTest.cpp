/*
 * Runs iTunesHelper against a real mpd started for each test and checks two things: how it adds
 * exported audio files to the daemon's library, and how it reports a path back through the reveal
 * handler. MpdServer writes a config into a temporary directory, launches mpd on a local socket
 * and a loopback port, and polls until a client connects. The fixture then points MPD_HOST at that
 * socket and swaps the reveal action for one that records paths in revealed. Reveals finish on the
 * global thread pool and then on the main queue, so tests wait for the pool and spin the event
 * loop before reading revealed. The last test starts no daemon and uses listeners that take
 * connections but never reply.
 */
#include "engine/iTunesHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/services/MpdClient.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <thread>

using platform::MpdClient;
using testing_support::fixture;

namespace {

// A Music Player Daemon of the test's own: temporary music directory, database and local
// socket, and a free loopback port; stopped with the test.
class MpdServer {
public:
    // Fails the test outright when no mpd executable is on the path, instead of skipping silently.
    // Otherwise it tries startOnce up to three times and calls stop between tries, so a
    // half-started daemon does not keep the port or directory into the next attempt. After three
    // failures it returns false, and SetUp's ASSERT ends the test.
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mpd")).isEmpty()) {
            ADD_FAILURE() << "mpd is not installed (scripts/packages.txt)";
            return false;
        }
        // The free port may be taken by another process before the daemon binds it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce())
                return true;
            stop();
        }
        return false;
    }

    // Writes mpd.conf into root and runs mpd in the foreground with it. The first bind_to_address
    // is the socket path and the second is loopback on the chosen port, so the daemon listens on
    // both. With auto_update off, the library holds only what tests add, and the null output plays
    // nothing. Returns true once a client connects through the socket within 60 seconds. If the
    // process exits first, the wait ends at once with false.
    bool startOnce()
    {
        music = root.filePath(QStringLiteral("music"));
        socket = root.filePath(QStringLiteral("socket"));
        QDir().mkpath(music);
        QDir().mkpath(root.filePath(QStringLiteral("playlists")));
        port = freePort();
        QFile config(root.filePath(QStringLiteral("mpd.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // The first arg call fills %1 to %5 with the five paths and the second fills %6 with the
        // port, because a multi-argument arg call takes only strings.
        config.write(QStringLiteral("music_directory \"%1\"\n"
                                    "playlist_directory \"%2\"\n"
                                    "db_file \"%3\"\n"
                                    "log_file \"%4\"\n"
                                    "bind_to_address \"%5\"\n"
                                    "bind_to_address \"127.0.0.1\"\n"
                                    "port \"%6\"\n"
                                    "auto_update \"no\"\n"
                                    "zeroconf_enabled \"no\"\n"
                                    "audio_output {\n type \"null\"\n name \"null\"\n}\n")
                         .arg(music, root.filePath(QStringLiteral("playlists")), root.filePath(QStringLiteral("db")),
                              root.filePath(QStringLiteral("log")), socket)
                         .arg(port)
                         .toUtf8());
        config.close();
        // Standard output is discarded and standard error is kept in root, so a daemon that fails
        // to start leaves its complaint beside its config.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(root.filePath(QStringLiteral("stderr")));
        process.start(QStringLiteral("mpd"), {QStringLiteral("--no-daemon"), config.fileName()});
        if (!process.waitForStarted(30000))
            return false;
        // Ready once it answers on the socket (it may still be building its first database).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
            // Each try waits up to five seconds for a connection and then sleeps 50 ms. The
            // deadline is checked only between tries, so the loop can run slightly past 60
            // seconds.
            if (MpdClient::connect({socket, 0, {}}, std::chrono::seconds(5)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ~MpdServer() { stop(); }

    // Does nothing when the process never started or has already exited. Otherwise it asks the
    // process to end and, after 30 seconds without an exit, kills it and waits again. It runs
    // between start attempts and from the destructor, so the daemon is gone before root's
    // directory is removed.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    // Listening on port 0 makes the system pick a free loopback port, which is read back here. The
    // probe closes on return, which frees the port for mpd but also for any other process; start's
    // retries cover that gap.
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Holds the music and playlist directories, db, log, stderr, mpd.conf and the socket, and is
    // deleted with the server.
    QTemporaryDir root;
    QString music, socket;
    quint16 port = 0;
    QProcess process;
};

class iTunesHelperTest : public ::testing::Test {
protected:
    // Points MPD_HOST at the socket path and clears MPD_PORT so iTunesHelper reaches this daemon
    // only, then swaps the reveal action for one that appends to revealed. If the daemon cannot
    // start, ASSERT_TRUE leaves SetUp before the environment or handler is touched.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        qputenv("MPD_HOST", server.socket.toUtf8());
        qunsetenv("MPD_PORT");
        iTunesHelper::sharedInstance().setRevealHandlerForTesting([this](const QString& path) { revealed << path; });
    }
    void TearDown() override
    {
        // Pool work is awaited first because a search still running could call the handler, which
        // captures this, after the fixture is gone. Only after that are the handler and
        // environment reset.
        QThreadPool::globalInstance()->waitForDone(60000);
        iTunesHelper::sharedInstance().setRevealHandlerForTesting({});
        qunsetenv("MPD_HOST");
        qunsetenv("MPD_PORT");
    }

    // An exported file outside the music directory.
    QString exported(const QString& name)
    {
        // Each call copies the same three-second FLAC fixture into outside. QFile::copy refuses an
        // existing destination, so reusing a name within one test marks the test failed.
        const QString path = outside.filePath(name);
        EXPECT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), path));
        return path;
    }

    QString libraryFolder() const
    {
        // This is the folder in the music directory where copies are expected, named after the app
        // bundle's CFBundleName entry.
        return QDir(server.music)
            .filePath(platform::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    }

    bool libraryHas(const QString& relative)
    {
        // Opens a fresh connection on each call so the answer reflects the current database.
        // Returns false both when the song is missing and when no connection is made in 30
        // seconds. The argument is relative to the music directory.
        auto client = MpdClient::connect({server.socket, 0, {}}, std::chrono::seconds(30));
        return client && (*client)->hasSong(relative);
    }

    // Lets every pending search end and its main-queue work run.
    void settleReveals()
    {
        QThreadPool::globalInstance()->waitForDone(60000);
        // The 50 ms event-loop run lets main-queue work posted by a finished search reach the
        // handler; without it, revealed could still be empty.
        testing_support::runFor(std::chrono::milliseconds(50));
    }

    MpdServer server;
    QTemporaryDir outside;
    QStringList revealed;
};

// Each case exports a file, adds it, and checks four things: the export is gone, the copy is in
// the library folder, mpd lists it, and revealing the copy reports exactly that path. The third
// name holds quotes and a line break, and it is expected in the library with the break turned into
// a space.
TEST_F(iTunesHelperTest, AFileFromOutsideIsCopiedInAndTheExportRemoved)
{
    struct Case {
        QString exportName;
        QString libraryName;
    };
    const std::vector<Case> cases{
        {QStringLiteral("song.flac"), QStringLiteral("song.flac")},
        {QStringLiteral("it's \"quoted\" \\ and  spaced.flac"), QStringLiteral("it's \"quoted\" \\ and  spaced.flac")},
        // A line break cannot reach the library; it would end the command early.
        {QStringLiteral("first\"\nupdate \"line.flac"), QStringLiteral("first\" update \"line.flac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exportName.toStdString());
        const QString path = exported(c.exportName);
        const auto added = iTunesHelper::sharedInstance().addURLToITunes(path);
        const QString expected = QDir(libraryFolder()).filePath(c.libraryName);
        ASSERT_EQ(added, std::optional<QString>(expected));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo(expected).isFile());
        EXPECT_TRUE(libraryHas(QFileInfo(libraryFolder()).fileName() + QLatin1Char('/') + c.libraryName));

        iTunesHelper::sharedInstance().revealInMusic(expected);
        // runUntil spins the event loop for up to 60 seconds. Afterwards revealed must hold the
        // one path, and it is cleared so the next case starts empty.
        ASSERT_TRUE(testing_support::runUntil([&] { return !revealed.isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(revealed, QStringList{expected});
        revealed.clear();
    }
    // Only the intended songs came in: no command was split by a name.
    auto client = MpdClient::connect({server.socket, 0, {}}, std::chrono::seconds(30));
    ASSERT_TRUE(client);
    auto all = (*client)->command(QStringLiteral("listall"));
    ASSERT_TRUE(all);
    int files = 0;
    // listall yields key/value pairs, and only "file" keys count as songs. Three such keys, one
    // per case, means no other file entered the library.
    for (const auto& [key, value] : *all)
        files += key == QStringLiteral("file");
    EXPECT_EQ(files, 3);
}

// A file already in the library folder under the export's name must keep its bytes, and the new
// copy goes to song_0.flac instead.
TEST_F(iTunesHelperTest, ACopyNeverReplacesALibraryFile)
{
    ASSERT_TRUE(QDir().mkpath(libraryFolder()));
    QFile existing(QDir(libraryFolder()).filePath(QStringLiteral("song.flac")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    const auto added = iTunesHelper::sharedInstance().addURLToITunes(exported(QStringLiteral("song.flac")));
    EXPECT_EQ(added, std::optional<QString>(QDir(libraryFolder()).filePath(QStringLiteral("song_0.flac"))));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("mine"));
}

TEST_F(iTunesHelperTest, AFileInsideTheMusicDirectoryIsReferredToInPlace)
{
    // A file already inside the music directory is not copied. addURLToITunes returns nullopt, the
    // file stays put, and mpd knows it by its relative path, quotes included.
    const QString path = QDir(server.music).filePath(QStringLiteral("inside \"here\".flac"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), path));
    EXPECT_EQ(iTunesHelper::sharedInstance().addURLToITunes(path), std::nullopt);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(libraryHas(QStringLiteral("inside \"here\".flac")));
}

TEST_F(iTunesHelperTest, RevealingFindsOnlyTheTrackAtThatVeryPath)
{
    const QString path = QDir(server.music).filePath(QStringLiteral("track.flac"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), path));
    ASSERT_EQ(iTunesHelper::sharedInstance().addURLToITunes(path), std::nullopt);
    const QString unknown = QDir(server.music).filePath(QStringLiteral("not-there.flac"));
    // None of these four may produce a reveal: a missing file, the same track spelled through /./,
    // the same track spelled with a double slash, and a same-named path outside the music
    // directory. After them, only the exact added path may reach the handler.
    for (const QString& other : {unknown, server.music + QStringLiteral("/./track.flac"),
                                 server.music + QStringLiteral("//track.flac"), outside.filePath(QStringLiteral("track.flac"))})
        iTunesHelper::sharedInstance().revealInMusic(other);
    settleReveals();
    EXPECT_TRUE(revealed.isEmpty()) << revealed.join(QLatin1Char(' ')).toStdString();

    iTunesHelper::sharedInstance().revealInMusic(path);
    settleReveals();
    EXPECT_EQ(revealed, QStringList{path});
}

// Each case makes the library unreachable in a different way. Adding must return nullopt, log
// didntFindLibraryText and keep the export. The export is then deleted, and revealing it must not
// call the handler.
TEST_F(iTunesHelperTest, NoLibraryReachableLeavesTheFileAndSaysSo)
{
    struct Case {
        QByteArray host, port;
    };
    // No server at the socket; and the loopback port, where the daemon answers but keeps
    // its music directory to local clients.
    const Case cases[] = {{QDir(server.root.path()).filePath(QStringLiteral("no-socket")).toUtf8(), {}},
                          {"127.0.0.1", QByteArray::number(server.port)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString() + ":" + c.port.toStdString());
        // These variables override what SetUp set, per case; TearDown clears both afterwards.
        qputenv("MPD_HOST", c.host);
        if (c.port.isEmpty())
            qunsetenv("MPD_PORT");
        else
            qputenv("MPD_PORT", c.port);
        platform::LogCapture log;
        const QString path = exported(QStringLiteral("kept.flac"));
        EXPECT_EQ(iTunesHelper::sharedInstance().addURLToITunes(path), std::nullopt);
        EXPECT_TRUE(log.contains(iTunesHelper::didntFindLibraryText));
        EXPECT_TRUE(QFileInfo(path).isFile());
        QFile::remove(path);
        iTunesHelper::sharedInstance().revealInMusic(path);
        settleReveals();
        EXPECT_TRUE(revealed.isEmpty());
    }
    // The daemon did answer on the port.
    auto tcp = MpdClient::connect({QStringLiteral("127.0.0.1"), server.port, {}}, std::chrono::seconds(30));
    ASSERT_TRUE(tcp) << tcp.error().localizedDescription().toStdString();
    EXPECT_TRUE((*tcp)->command(QStringLiteral("ping")));
}

// Runs without the fixture, because no daemon is involved. Each case starts a reveal, then times
// addURLToITunes, which must give up within a minute, log didntFindLibraryText and keep the file.
// Once the pool drains, no reveal may have arrived.
TEST(iTunesHelperSilentDaemonTest, ADaemonThatNeverAnswersCountsAsNoLibrary)
{
    // Listening is enough for the system to take the connection; nobody ever answers it.
    QTemporaryDir dir;
    QLocalServer local;
    ASSERT_TRUE(local.listen(dir.filePath(QStringLiteral("silent"))));
    QTcpServer tcp;
    ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
    struct Case {
        QByteArray host, port;
    };
    const Case cases[] = {{local.fullServerName().toUtf8(), {}}, {"127.0.0.1", QByteArray::number(tcp.serverPort())}};
    QStringList revealed;
    // The handler captures the local list by reference, so it is reset at the end before that list
    // goes out of scope.
    iTunesHelper::sharedInstance().setRevealHandlerForTesting([&revealed](const QString& path) { revealed << path; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        qputenv("MPD_HOST", c.host);
        c.port.isEmpty() ? qunsetenv("MPD_PORT") : qputenv("MPD_PORT", c.port);
        const QString path = dir.filePath(QStringLiteral("kept.flac"));
        ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("export/stereo-3s.flac")), path));

        platform::LogCapture log;
        // The reveal runs on the pool while the add is timed, and its outcome is read only after
        // waitForDone.
        iTunesHelper::sharedInstance().revealInMusic(path);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(iTunesHelper::sharedInstance().addURLToITunes(path), std::nullopt);
        // The old wait was ten minutes per answer.
        EXPECT_LT(elapsed.elapsed(), 60000);
        EXPECT_TRUE(log.contains(iTunesHelper::didntFindLibraryText));
        EXPECT_TRUE(QFileInfo(path).isFile());
        // If a search is still running after a minute, this fails the test before revealed is
        // read.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        testing_support::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(revealed.isEmpty());
        QFile::remove(path);
    }
    iTunesHelper::sharedInstance().setRevealHandlerForTesting({});
    qunsetenv("MPD_HOST");
    qunsetenv("MPD_PORT");
}

} // namespace
