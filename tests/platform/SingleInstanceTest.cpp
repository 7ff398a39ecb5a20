/*
 * Checks the single-instance link, where one process listens on a local socket path and a later
 * launch hands it a file list and asks to be brought forward. A message on the wire is a 4-byte
 * big-endian length followed by a JSON object whose files array holds absolute paths. framed
 * builds such messages, and some tests write raw bytes through POSIX sockets to act like killed,
 * abrupt or malformed senders. Handovers from this process go through handOverFromAnotherThread,
 * so the main thread can keep running the event loop the listener answers from. A child run of
 * this same test binary checks that relative paths resolve in the sender's own folder.
 */
#include "platform/ui/SingleInstance.h"
#include "tests/support/HandOverSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::SingleInstance;
using testing_support::handOverFromAnotherThread;
using testing_support::runUntil;

namespace {

// Prefixes the payload with its byte count as a 4-byte big-endian integer; a 27-byte payload gets
// the header 00 00 00 1B and becomes 31 bytes.
QByteArray framed(const QByteArray& payload)
{
    QByteArray message(4, '\0');
    qToBigEndian(quint32(payload.size()), message.data());
    return message + payload;
}

// Builds a Unix socket address for path. The copy stops one byte short of sun_path's size, so the
// zero-filled array always ends with a NUL, and the EXPECT flags a path too long to fit whole.
sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    EXPECT_LT(size_t(encoded.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), std::min(size_t(encoded.size()), sizeof(address.sun_path) - 1));
    return address;
}

// A socket file that nobody listens on, as a program that was killed leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = addressOf(path);
    // Binding creates the socket file. Closing without listen or unlink leaves a file in place
    // that nobody accepts connections on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

// The presence of the server variable marks a run as the handover child; the files variable
// carries its paths, one per line.
const char* const childServerVariable = "WENDLE_TEST_HANDOVER_SERVER";
const char* const childFilesVariable = "WENDLE_TEST_HANDOVER_FILES";

} // namespace

TEST(SingleInstance, ALaterInstanceHandsItsFilesToTheRunningOne)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    // The spies count emissions, and each entry holds the signal's arguments, so at(0).at(0) is
    // the file list of the first emission.
    QSignalSpy files(&running, &SingleInstance::filesReceived);
    QSignalSpy activations(&running, &SingleInstance::activationRequested);

    {
        // A later one that could not listen leaves the running one's socket in place.
        SingleInstance later(name);
        EXPECT_FALSE(later.listen()) << "a second listener under the same name";
    }
    // The failed listen of the later instance must not have removed or taken over the running
    // one's socket.
    EXPECT_TRUE(running.isListening());

    // A relative path with a space, quotes, an ampersand and a .. segment arrives resolved against
    // this process's current folder, with the .. collapsed.
    const QString relative = QStringLiteral("some dir/../tone \"1\" & co.mp3");
    ASSERT_TRUE(handOverFromAnotherThread({QStringLiteral("/music/a.m3u"), relative}, name));
    ASSERT_TRUE(runUntil([&] { return activations.count() == 1; }));
    ASSERT_EQ(files.count(), 1);
    EXPECT_EQ(files.at(0).at(0).toStringList(),
              (QStringList{QStringLiteral("/music/a.m3u"), QDir::current().filePath(QStringLiteral("tone \"1\" & co.mp3"))}));

    // A launch without files only asks for the front.
    ASSERT_TRUE(handOverFromAnotherThread({}, name));
    ASSERT_TRUE(runUntil([&] { return activations.count() == 2; }));
    // A handover without files raises activation only, and filesReceived stays at its one earlier
    // emission.
    EXPECT_EQ(files.count(), 1);
}

TEST(SingleInstance, NoRunningInstanceTakesNothingAndAStaleSocketIsReplaced)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    // With no socket file there, handOver reports failure instead of waiting.
    EXPECT_FALSE(SingleInstance::handOver({QStringLiteral("/a.mp3")}, name));

    leaveStaleSocket(name);
    // A stale socket file also fails the handover, yet listen succeeds over it afterwards.
    EXPECT_FALSE(SingleInstance::handOver({QStringLiteral("/a.mp3")}, name));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy files(&running, &SingleInstance::filesReceived);
    EXPECT_TRUE(handOverFromAnotherThread({QStringLiteral("/a.mp3")}, name));
    EXPECT_TRUE(runUntil([&] { return files.count() == 1; }));

    // Once the running one is gone, the next launch listens itself.
    {
        // The next listen under the same name succeeds after the first listener is destroyed.
        SingleInstance gone(runtime.filePath(QStringLiteral("other.socket")));
        ASSERT_TRUE(gone.listen());
    }
    SingleInstance next(runtime.filePath(QStringLiteral("other.socket")));
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstance, BadMessagesAreDroppedUnansweredAndTheListenerGoesOn)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy files(&running, &SingleInstance::filesReceived);
    QSignalSpy activations(&running, &SingleInstance::activationRequested);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // A length prefix with all bits set, far larger than the listener takes, followed by a short
    // body.
    QByteArray huge(4, '\xff');
    const std::vector<Case> cases = {
        {"not JSON", framed("files: /a.mp3")},
        {"not an object", framed(R"(["/a.mp3"])")},
        {"no file list", framed(R"({"file": ["/a.mp3"]})")},
        {"a relative path", framed(R"({"files": ["/a.mp3", "b.mp3"]})")},
        {"a number for a path", framed(R"({"files": [7]})")},
        {"bytes after the message", framed(R"({"files": ["/a.mp3"]})") + "x"},
        {"a length past the limit", huge + "{}"},
    };
    // finished is read by the main thread while the client thread writes it, so it is atomic;
    // answered is read only after join.
    std::atomic<bool> finished = false;
    std::vector<std::string> answered;
    // The client runs on its own thread, so the main thread stays free to pump events for the
    // listener inside runUntil.
    std::thread client([&] {
        for (const Case& c : cases) {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(5000)) {
                answered.push_back(std::string(c.what) + " (no connection)");
                continue;
            }
            socket.write(c.bytes);
            socket.waitForBytesWritten(5000);
            // The listener hangs up on a bad message; an answer would come first.
            while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(10000)) {
            }
            // A bad message counts as answered if any data came back or if the listener still had
            // not hung up when the wait ran out.
            if (!socket.readAll().isEmpty() || socket.state() == QLocalSocket::ConnectedState)
                answered.push_back(c.what);
        }
        // Cut short: the listener waits for the rest, then the client leaves.
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(5000)) {
            // Ten bytes carry the four-byte length and six bytes of JSON; the client then
            // disconnects without sending the rest.
            socket.write(framed(R"({"files": ["/a.mp3"]})").left(10));
            socket.waitForBytesWritten(5000);
            socket.disconnectFromServer();
        }
        finished = true;
    });
    ASSERT_TRUE(runUntil([&] { return finished.load(); }, std::chrono::seconds(60)));
    client.join();
    // answered.front() is evaluated only when the expectation fails, so it is never called on an
    // empty vector.
    EXPECT_TRUE(answered.empty()) << answered.front();

    // After all the bad input the listener still accepts a good message, and none of the bad ones
    // raised a signal.
    ASSERT_TRUE(handOverFromAnotherThread({QStringLiteral("/good.mp3")}, name));
    ASSERT_TRUE(runUntil([&] { return activations.count() >= 1; }));
    EXPECT_EQ(activations.count(), 1);
    ASSERT_EQ(files.count(), 1);
    EXPECT_EQ(files.at(0).at(0).toStringList(), QStringList{QStringLiteral("/good.mp3")});
}

TEST(SingleInstance, ASecondProcessHandsOverPathsResolvedInItsOwnFolder)
{
    QTemporaryDir runtime;
    QTemporaryDir childFolder;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy files(&running, &SingleInstance::filesReceived);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childServerVariable), name);
    environment.insert(QString::fromLatin1(childFilesVariable),
                       QStringLiteral("song one.flac\nsub/../list.m3u\n/elsewhere/b.mp3"));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(childFolder.path());
    // Forwarded channels let the child's test output appear in this test's log.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs this same binary filtered to the child test below, in childFolder, with the socket name
    // and files in its environment.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SingleInstanceChild.*"), QStringLiteral("--gtest_brief=1")});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    ASSERT_EQ(files.count(), 1);
    const QDir folder(childFolder.path());
    // Relative names resolve against the child's folder rather than this process's, with ..
    // collapsed; the absolute path passes through unchanged.
    EXPECT_EQ(files.at(0).at(0).toStringList(),
              (QStringList{folder.filePath(QStringLiteral("song one.flac")), folder.filePath(QStringLiteral("list.m3u")),
                           QStringLiteral("/elsewhere/b.mp3")}));
}

// The second process of the test above: it runs only when started by it.
TEST(SingleInstanceChild, HandsOverItsFiles)
{
    if (qEnvironmentVariableIsEmpty(childServerVariable))
        GTEST_SKIP() << "started only as the second process of the hand-over test";
    // Splitting on newlines gives the three paths set by the parent test.
    const QStringList files = qEnvironmentVariable(childFilesVariable).split(u'\n');
    EXPECT_TRUE(SingleInstance::handOver(files, qEnvironmentVariable(childServerVariable)));
}

TEST(SingleInstance, ARemovedSocketFileIsMadeAgain)
{
    // A cleaner of the runtime folder leaves the socket listening where no launch finds it.
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy files(&running, &SingleInstance::filesReceived);
    // The file is deleted behind a live listener, which notices this and creates it again at the
    // same path; runUntil keeps events flowing while that happens.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(name); }));
    EXPECT_TRUE(running.isListening());
    ASSERT_TRUE(handOverFromAnotherThread({QStringLiteral("/again.flac")}, name));
    ASSERT_TRUE(runUntil([&] { return files.count() == 1; }));
    EXPECT_EQ(files.at(0).at(0).toStringList(), QStringList{QStringLiteral("/again.flac")});
}

TEST(SingleInstance, AMessageFromALaunchThatHungUpAtOnceIsTakenAllTheSame)
{
    // A sender that writes its message and closes without waiting for the answer.
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy files(&running, &SingleInstance::filesReceived);
    // A raw socket lets the test close straight after writing, which a waiting sender does not do.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = addressOf(name);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const QByteArray message = framed(R"({"files": ["/left.flac"]})");
    ASSERT_EQ(::write(fd, message.constData(), size_t(message.size())), message.size());
    ::close(fd);
    // The listener still takes the whole message although the peer closed before any answer could
    // be sent.
    ASSERT_TRUE(runUntil([&] { return files.count() == 1; }));
    EXPECT_EQ(files.at(0).at(0).toStringList(), QStringList{QStringLiteral("/left.flac")});
}
