// What other programs, a second launch, a stored file or a server can feed the interface,
// at sizes far past the normal case: each attack must end within plain bounds of time and
// memory, keep the program answering, and lose nothing.
#include "documents/MediaItemRowDrag.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Localization.h"
#include "platform/services/SoftwareUpdater.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/SingleInstance.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/HandOverSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::SingleInstance;
using testing_support::handOverFromAnotherThread;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// ---- measuring --------------------------------------------------------------------------

qint64 statusKilobytes(const char* field)
{
    // Reads /proc/self/status and returns the number after the given field name. A line "VmRSS:
    // 123456 kB" with field "VmRSS:" gives 123456. It returns 0 when the file can't be opened or
    // no line starts with the field.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // After the field name is cut off and the rest trimmed, the first space-separated token is the
    // number, so the " kB" unit is dropped.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Starts a fresh peak: the kernel sets the high-water mark back to the present size.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If clear_refs can't be opened, the high-water mark is not reset, and the growth measured
    // below can then include a peak from before the attack.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Counts the entries in /proc/self/fd. The hand-over flood uses this count to size the soft limit
// just above what the connections need.
int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// ---- the hand-over socket ---------------------------------------------------------------

// The soft limit on open files for a while, as a desktop session's default would hold it.
class DescriptorLimit {
public:
    // Saves both limits and lowers only the soft one. The soft limit is clamped to the hard
    // maximum, because a soft limit above it can't be set; the destructor puts the saved pair
    // back.
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    // Reads the hard limit without changing anything, so a test can skip before it lowers the soft
    // limit.
    static rlim_t hard()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_max;
    }

private:
    // The soft and hard limits as they were at construction, restored as a pair.
    rlimit saved_{};
};

// Connections that never send a byte, opened while the listener's event loop runs.
class IdleConnections {
public:
    // Copies the path into sun_path, truncated so the zeroed last byte stays a terminator. The
    // loop stops at `count`, after 60 seconds, or at the first socket or connect failure. size()
    // can therefore be below `count`, and callers check it.
    IdleConnections(const QString& path, int count)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), std::min(encoded.size(), qsizetype(sizeof(address.sun_path) - 1)));
        QElapsedTimer deadline;
        deadline.start();
        while (int(fds_.size()) < count && deadline.elapsed() < 60000) {
            // Non-blocking, so a full backlog makes connect fail with EAGAIN instead of blocking
            // this thread. This thread is also the one that runs the listener's event loop.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            int result;
            while ((result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) != 0 && errno == EAGAIN
                   && deadline.elapsed() < 60000)
                QCoreApplication::processEvents(); // the backlog is full until the listener accepts
            // Any error other than EAGAIN, or the deadline passing while the backlog stays full,
            // ends the flood with what is open so far.
            if (result != 0) {
                ::close(fd);
                return;
            }
            fds_.push_back(fd);
            // Every 32 connections the event loop runs once, so the listener can accept the queued
            // ones before the backlog fills.
            if (fds_.size() % 32 == 0)
                QCoreApplication::processEvents();
        }
    }
    // Closing each descriptor gives the listener end-of-stream on every idle connection still
    // open.
    ~IdleConnections()
    {
        for (int fd : fds_)
            ::close(fd);
    }
    int size() const { return int(fds_.size()); }

private:
    std::vector<int> fds_;
};

// Collects only visible message boxes named "errorAlert". The attacks count these alerts, and the
// fixture closes them between attacks.
QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("errorAlert"))
            alerts << box;
    }
    return alerts;
}

// ---- the row drag -----------------------------------------------------------------------

// A row archive written by hand as a binary property list: the top list holds `references`
// references to one index set of `indexes` rows (0, 1, ...). Our writer never shares a set,
// but nothing stops another program from doing so.
QByteArray sharedIndexSetArchive(quint32 references, quint32 indexes)
{
    // Objects are numbered in the order written. Object 0 is the root dictionary, 1–4 are its
    // strings, 5 is the version, 6 is the top list, 7 is the set, 8–10 are its strings, 11 is its
    // rows array, and the rows start at 12. With references 3 and indexes 4 that makes 16 objects,
    // and the top list holds reference 7 three times.
    QByteArray out("bplist00");
    // Each object's start position, appended just before it is written. An object's index in this
    // list is its reference number, so the appends must follow the numbering above.
    QList<quint32> offsets;
    const auto u32 = [&out](quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        out.append(bytes, 4);
    };
    // Puts the object type in the high nibble and the count in the low one. Counts of 15 or more
    // write 0xF and then a 4-byte integer object holding the count. So 3,000,000 references give
    // 0xAF, 0x12 and four count bytes.
    const auto marker = [&](unsigned type, quint32 count) {
        if (count < 15) {
            out.append(char(type << 4 | count));
        } else {
            out.append(char(type << 4 | 0xF));
            out.append(char(0x12));
            u32(count);
        }
    };
    // Records the string's offset, then its marker and its bytes, with no terminator, as the
    // format stores the length in the marker.
    const auto ascii = [&](const char* text) {
        offsets << quint32(out.size());
        marker(0x5, quint32(std::strlen(text)));
        out.append(text);
    };
    // References are written as 4 bytes each, matching the reference size declared in the trailer.
    const auto refs = [&](std::initializer_list<quint32> list) {
        for (quint32 r : list)
            u32(r);
    };
    // 0 root {1: 4, 2: 5, 3: 6}
    offsets << quint32(out.size());
    // A dictionary of 3 lists its three key references (1, 2, 3) and then its three value
    // references (4, 5, 6). So "$archiver" maps to object 4, "$version" to 5 and "$top" to 6.
    marker(0xD, 3);
    refs({1, 2, 3, 4, 5, 6});
    ascii("$archiver");
    ascii("$version");
    ascii("$top");
    ascii("WendleKeyedArchiver");
    offsets << quint32(out.size()); // 5: the version, 1
    out.append(char(0x12));
    u32(1);
    offsets << quint32(out.size()); // 6: the top list
    // Every element refers to object 7, so the whole top list shares one set. At 4 bytes per
    // element, 3,000,000 references take 12 MB.
    marker(0xA, references);
    for (quint32 i = 0; i < references; ++i)
        u32(7);
    offsets << quint32(out.size()); // 7: the set {8: 10, 9: 11}
    marker(0xD, 2);
    refs({8, 9, 10, 11});
    ascii("$class");
    ascii("$indexes");
    ascii("IndexSet");
    offsets << quint32(out.size()); // 11: its rows
    marker(0xA, indexes);
    // The rows array refers to objects 12, 13, ..., and each is an integer object holding i. The
    // set therefore holds rows 0 through indexes - 1.
    for (quint32 i = 0; i < indexes; ++i)
        u32(12 + i);
    for (quint32 i = 0; i < indexes; ++i) {
        offsets << quint32(out.size());
        out.append(char(0x12));
        u32(i);
    }
    const quint32 table = quint32(out.size());
    for (quint32 offset : offsets)
        u32(offset);
    // The trailer holds six unused bytes, the offset and reference sizes, and then, as 8-byte
    // big-endian numbers, the object count, the top object (0) and where the offset table starts.
    out.append(QByteArray(6, '\0'));
    out.append(char(4)); // offset size
    out.append(char(4)); // reference size
    const auto u64 = [&](quint64 value) {
        char bytes[8];
        qToBigEndian(value, bytes);
        out.append(bytes, 8);
    };
    u64(quint64(offsets.size()));
    u64(0);
    u64(table);
    return out;
}

// Wraps the archive as drag data of the row type. A result with no value means the reader refused
// the drag; the small archive of rows 0–3 gives row 0.
std::optional<qint64> rowOf(const QByteArray& archive)
{
    QMimeData data;
    data.setData(mediaItemRows::rowType, archive);
    return mediaItemRows::draggedRow(&data);
}

// ---- saving -----------------------------------------------------------------------------

// A document whose contents are a run of bytes; it reads anything.
class BytesDocument : public platform::Document {
public:
    std::expected<void, platform::Error> readFromURL(const QUrl&, const QString&) override { return {}; }
    // Always hands over 5,000 bytes, more than the 1,000-byte file size limit in the save attack,
    // so the write must fail partway.
    std::expected<QByteArray, platform::Error> dataOfType(const QString&) override { return QByteArray(5000, 'x'); }
};

// Files of this process may grow no larger than `bytes` for a while: writes beyond fail as
// they fail on a full disk, with a reason from the system.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
        // makes the write fail with EFBIG instead, whose system text is "File too large".
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit stays as saved, so the destructor can
        // raise the soft limit back.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the handler, the reverse of setup, so no write can meet the
        // limit while SIGXFSZ is no longer ignored.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// ---- the update server ------------------------------------------------------------------

// A server on 127.0.0.1 with a certificate of its own, trusted by this process, that answers
// every request with a feed's headers and then one byte at a time.
class TricklingUpdateServer {
public:
    explicit TricklingUpdateServer(const QString& folder)
    {
        const QString key = folder + QStringLiteral("/key.pem");
        const QString certificate = folder + QStringLiteral("/certificate.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return;
        QFile keyFile(key), certificateFile(certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
            return;
        const QSslCertificate cert(&certificateFile, QSsl::Pem);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(cert);
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        server_.setSslConfiguration(configuration);

        // The default configuration is saved, then replaced by one that also trusts this
        // certificate. TLS sockets in this process built on the default configuration can then
        // reach the server; the destructor restores the saved one.
        saved_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved_;
        trusting.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(trusting);

        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [socket] {
                    // Waits until a read holds the end of the request headers. The "answering"
                    // property makes each socket send its headers and start its timer at most
                    // once.
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answering").toBool())
                        return;
                    socket->setProperty("answering", true);
                    // The headers promise 100,000 bytes, but the timer sends one "<" every 200 ms.
                    // The body would take 100,000 × 0.2 s = 20,000 s, so only a check time limit
                    // on the client can end it.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 100000\r\n\r\n");
                    // Parented to the socket, the timer stops and is deleted with the socket.
                    auto* trickle = new QTimer(socket);
                    QObject::connect(trickle, &QTimer::timeout, socket, [socket] { socket->write("<"); });
                    trickle->start(200);
                });
            }
        });
        // Listens on any free loopback port; url() reads the chosen port back.
        ready_ = server_.listen(QHostAddress::LocalHost);
    }
    ~TricklingUpdateServer()
    {
        if (ready_)
            QSslConfiguration::setDefaultConfiguration(saved_);
    }
    bool ready() const { return ready_; }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(server_.serverPort())); }

private:
    QSslServer server_;
    QSslConfiguration saved_;
    bool ready_ = false;
};

// ---- the table --------------------------------------------------------------------------

struct Attack {
    // Shown through SCOPED_TRACE and in every failure message of the loop, so a failing check
    // names its attack.
    const char* what;
    // Makes the attack and checks the program's answer.
    std::function<void()> run;
    // Compared with the elapsed time truncated to whole seconds, with a strict less-than.
    std::chrono::seconds timeLimit;
    // The limit on growth of the peak resident set, measured from the resident size just before
    // the attack.
    qint64 memoryLimitMegabytes;
};

class HostileInputTest : public player_testing::PlayerDocumentTest {
protected:
    // Closes alerts that a failing attack left open, before the base teardown runs.
    void TearDown() override
    {
        for (QMessageBox* alert : visibleAlerts())
            alert->close();
        PlayerDocumentTest::TearDown();
    }
    // Holds the socket, the saved playlist and the missing paths. It is shared by every attack of
    // the table test.
    QTemporaryDir dir;
};

} // namespace

TEST_F(HostileInputTest, EachAttackEndsInBoundsAndTheProgramGoesOn)
{
    ASSERT_TRUE(dir.isValid());
    // All attacks use this path. Each one makes its own SingleInstance, which is destroyed when
    // its lambda returns.
    const QString socketName = dir.filePath(QStringLiteral("wendle.socket"));

    const std::vector<Attack> attacks = {
        {"1,100 idle connections to the hand-over socket, the next launch still hands over",
         [&] {
             constexpr int idle = 1100;
             // Skips when even the hard limit can't hold the open descriptors, the 1,100
             // connections and a margin of 100.
             if (DescriptorLimit::hard() < rlim_t(openDescriptorCount() + idle + 100))
                 GTEST_SKIP() << "the hard limit on open files is too low";
             SingleInstance running(socketName);
             ASSERT_TRUE(running.listen());
             QSignalSpy files(&running, &SingleInstance::filesReceived);
             // Room for the connections and a hundred more: a listener that kept every one
             // would run out of descriptors long before the last.
             const DescriptorLimit limit(rlim_t(openDescriptorCount() + idle + 100));
             const IdleConnections connections(socketName, idle);
             // All 1,100 connections must be made, or the listener would not have met the full
             // flood.
             EXPECT_EQ(connections.size(), idle);
             // However many connect, the listener keeps no more than its maximum at once.
             EXPECT_LE(running.connectionCount(), SingleInstance::maximumConnections);
             EXPECT_TRUE(running.isListening());
             EXPECT_TRUE(QFileInfo::exists(socketName));
             // A normal hand-over from another thread must still get through while the idle
             // connections stay open.
             ASSERT_TRUE(handOverFromAnotherThread({QStringLiteral("/after/the/flood.flac")}, socketName));
             ASSERT_TRUE(runUntil([&] { return files.count() == 1; }));
             EXPECT_EQ(files.at(0).at(0).toStringList(), QStringList{QStringLiteral("/after/the/flood.flac")});
         },
         std::chrono::seconds(60), 200},

        {"2,000 missing paths over the socket open without freezing and give one alert",
         [&] {
             SingleInstance running(socketName);
             ASSERT_TRUE(running.listen());
             // Opens the handed-over paths the way the application does, so the open path and its
             // failure alert are what is measured.
             QObject::connect(&running, &SingleInstance::filesReceived, &running,
                              [](const QStringList& paths) { platform::Application::shared().openFiles(paths); });
             QStringList missing;
             // 2,000 paths in the temporary folder that are never created, so every open fails.
             for (int i = 0; i < 2000; ++i)
                 missing << dir.filePath(QStringLiteral("missing %1.flac").arg(i));
             // The event loop must keep turning while the files are tried.
             QElapsedTimer sinceTick;
             sinceTick.start();
             qint64 longestGap = 0;
             QTimer ticker;
             // Records the longest interval between 10 ms ticks. A gap of 2,000 ms or more means
             // the event loop was blocked that long.
             QObject::connect(&ticker, &QTimer::timeout, [&] {
                 longestGap = std::max(longestGap, sinceTick.restart());
             });
             ticker.start(10);
             ASSERT_TRUE(handOverFromAnotherThread(missing, socketName));
             auto& controller = platform::DocumentController::shared();
             // Waits up to 120 seconds until no open is pending and an alert is visible.
             ASSERT_TRUE(runUntil([&] { return controller.pendingOpenCount() == 0 && !visibleAlerts().isEmpty(); },
                                  std::chrono::seconds(120)));
             // Runs the loop 200 ms longer, so that a second alert would show up before alerts are
             // counted.
             runFor(std::chrono::milliseconds(200));
             ticker.stop();
             EXPECT_LT(longestGap, 2000) << "the program froze for " << longestGap << " ms";

             const QList<QMessageBox*> alerts = visibleAlerts();
             ASSERT_EQ(alerts.size(), 1);
             EXPECT_EQ(alerts[0]->text(), platform::localized(platform::DocumentController::filesNotOpenedText).arg(2000));
             const QStringList lines = alerts[0]->informativeText().split(u'\n');
             // The informative text names the first namedFailureCount paths, in the order handed
             // over, each with its reason. One last line gives the count of the rest, which is
             // 2,000 minus namedFailureCount.
             ASSERT_EQ(lines.size(), platform::DocumentController::namedFailureCount + 1);
             for (int i = 0; i < platform::DocumentController::namedFailureCount; ++i)
                 EXPECT_TRUE(lines[i].startsWith(QStringLiteral("“%1”: ").arg(missing[i]))) << lines[i].toStdString();
             EXPECT_EQ(lines.last(), platform::localized(platform::DocumentController::moreFailuresText)
                                         .arg(2000 - platform::DocumentController::namedFailureCount));
             // No document stays open after the failures.
             EXPECT_TRUE(controller.documents().isEmpty());
         },
         std::chrono::seconds(120), 300},

        {"paths past the 1 MiB hand-over limit reach the running program in several messages",
         [&] {
             SingleInstance running(socketName);
             ASSERT_TRUE(running.listen());
             QStringList received;
             int messages = 0;
             QObject::connect(&running, &SingleInstance::filesReceived, &running, [&](const QStringList& files) {
                 received += files;
                 ++messages;
             });
             QStringList paths;
             for (int i = 0; i < 3000; ++i)
                 paths << QStringLiteral("/music/%1/track %2.flac").arg(QString(900, u'ü')).arg(i);
             ASSERT_TRUE(handOverFromAnotherThread(paths, socketName));
             ASSERT_TRUE(runUntil([&] { return received.size() == paths.size(); }));
             // Every path arrives exactly once and in order across the messages.
             EXPECT_EQ(received, paths);
             EXPECT_GE(messages, 5);
         },
         std::chrono::seconds(60), 300},

        {"a 12 MB row drag of 3 million references to one index set is refused unread",
         [&] {
             // The same shape, small, is a drag as any: the reader takes it.
             EXPECT_EQ(rowOf(sharedIndexSetArchive(3, 4)), 0);
             // 3,000,000 references at 4 bytes each give a top list of 12 MB on its own.
             const QByteArray archive = sharedIndexSetArchive(3'000'000, 10);
             ASSERT_GT(archive.size(), 12'000'000);
             EXPECT_FALSE(rowOf(archive).has_value());
         },
         std::chrono::seconds(5), 150},

        {"a 2 MB row drag that would expand to 6 million values is refused unbuilt",
         [&] {
             const QByteArray archive = sharedIndexSetArchive(500'000, 7);
             // The archive is under the reader's size limit, so the refusal must come from the
             // shared references and not from the size check.
             ASSERT_LT(archive.size(), mediaItemRows::maximumRowDataSize);
             EXPECT_FALSE(rowOf(archive).has_value());
         },
         std::chrono::seconds(5), 100},

        {"saving onto a full disk says what, where and why, and keeps the stored file",
         [&] {
             // A playlist with known contents that the failed save must leave as it was.
             const QString path = dir.filePath(QStringLiteral("Mix.m3u"));
             QFile stored(path);
             ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
             stored.write("#EXTM3U\n/music/kept.flac\n");
             stored.close();
             BytesDocument document;
             std::expected<void, platform::Error> saved;
             {
                 // The limit holds only around the save, so reading the file back afterwards is
                 // not affected.
                 const FileSizeLimit full(1000);
                 saved = document.saveToURL(QUrl::fromLocalFile(path), platform::DocumentController::playlistTypeName);
             }
             ASSERT_FALSE(saved.has_value());
             // The suggestion names the file, the folder in native form and the system's reason,
             // "File too large", which comes from the EFBIG failure.
             EXPECT_EQ(saved.error().recoverySuggestion(),
                       platform::localized(platform::Document::couldntSaveInFolderText)
                           .arg(QStringLiteral("Mix.m3u"), QDir::toNativeSeparators(dir.path()), QStringLiteral("File too large")));
             ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
             EXPECT_EQ(stored.readAll(), QByteArray("#EXTM3U\n/music/kept.flac\n"));
             // Only the original file is left in the folder: no temporary or partial file with
             // that name as prefix.
             EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("Mix.m3u*")}, QDir::Files),
                       QStringList{QStringLiteral("Mix.m3u")});
         },
         std::chrono::seconds(10), 50},

        {"an update server that sends a byte at a time is given up at the check's limit",
         [&] {
             QTemporaryDir certificates;
             TricklingUpdateServer server(certificates.path());
             ASSERT_TRUE(server.ready()) << "no certificate or no server";
             QTemporaryDir store;
             // Defaults live in a temporary store, so the check never touches the settings of a
             // real session.
             platform::UserDefaults defaults(store.filePath(QStringLiteral("defaults.ini")));
             platform::SoftwareUpdater updater(defaults, server.url(), QStringLiteral("0.1.0"), QStringLiteral("Audio Wendle"));
             QList<platform::UpdateNotice> shown;
             updater.setPresenter([&](const platform::UpdateNotice& notice) { shown << notice; });
             // A 1.5 s limit, which the expected message shows as "1.5 seconds".
             updater.setCheckTimeLimit(std::chrono::milliseconds(1500));
             QSignalSpy finished(&updater, &platform::SoftwareUpdater::checkFinished);
             updater.checkForUpdates();
             ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, std::chrono::seconds(40)));
             EXPECT_FALSE(updater.isChecking());
             // The presenter is called exactly once, with a failure notice.
             ASSERT_EQ(shown.size(), 1);
             EXPECT_EQ(shown[0].kind, platform::UpdateNotice::Kind::failed);
             EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("The update server took longer than 1.5 seconds to answer.")))
                 << shown[0].text.toStdString();
         },
         std::chrono::seconds(40), 100},
    };

    // AddressSanitizer keeps freed memory back (its quarantine, 256 MB) before reusing it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 quarantineMegabytes = 256;
#else
    // Added to every attack's memory limit, so the sanitizer's retained memory is not counted
    // against it.
    constexpr qint64 quarantineMegabytes = 0;
#endif
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        // Resetting the peak first makes VmHWM read afterwards the peak of this attack alone. For
        // example, 300,000 kB before and a peak of 500,000 kB give 200,000 / 1024 = 195 MB.
        resetPeakMemory();
        const qint64 before = statusKilobytes("VmRSS:");
        QElapsedTimer elapsed;
        elapsed.start();
        attack.run();
        // Integer division truncates, so 59.9 s counts as 59 and still passes a 60-second limit.
        const qint64 seconds = elapsed.elapsed() / 1000;
        const qint64 grownMegabytes = (statusKilobytes("VmHWM:") - before) / 1024;
        EXPECT_LT(seconds, attack.timeLimit.count()) << attack.what;
        EXPECT_LT(grownMegabytes, attack.memoryLimitMegabytes + quarantineMegabytes) << attack.what;
        // Closes this attack's alerts and runs the loop 50 ms, so the next attack counts only its
        // own alerts.
        for (QMessageBox* alert : visibleAlerts())
            alert->close();
        runFor(std::chrono::milliseconds(50));
    }
}

TEST(HostileHandOver, IdleConnectionsAreDroppedAfterTheIdleTimeout)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    // With a 100 ms idle timeout, connections that never send are dropped quickly.
    running.setIdleTimeout(std::chrono::milliseconds(100));
    ASSERT_TRUE(running.listen());
    const IdleConnections connections(name, 3);
    ASSERT_EQ(connections.size(), 3);
    // All three must first be accepted. Only then does dropping them to 0 show the timeout at work
    // rather than a refusal.
    ASSERT_TRUE(runUntil([&] { return running.connectionCount() == 3; }));
    EXPECT_TRUE(runUntil([&] { return running.connectionCount() == 0; }));
}

TEST(HostileHandOver, TheListenerListensAgainWhenAcceptingFailedClosedIt)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("wendle.socket"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    {
        // A connection the listener meets with no descriptor to spare: Qt closes its socket.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(name);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        {
            // Every descriptor number below the limit taken (poll refuses a limit below the
            // descriptors it watches, so the limit cannot simply be 0).
            std::vector<int> fillers;
            // The highest descriptor number open now. The loop below opens /dev/null until it gets
            // a number above it, which fills every free number below.
            int highest = 0;
            for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
                highest = std::max(highest, entry.toInt());
            for (int filler; (filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                // The first number above the previous highest is closed again; it lies beyond the
                // limit set below, so the listener can't use it.
                if (filler > highest) {
                    ::close(filler);
                    break;
                }
                fillers.push_back(filler);
            }
            // With every number below highest + 1 in use, the listener's next accept finds none
            // free.
            const DescriptorLimit none(rlim_t(highest + 1));
            // Closing its socket drops the connection it could not accept (and frees the
            // descriptor the listener may take at once to listen again).
            const bool closed = runUntil([&] {
                char byte;
                // Peeking returns 0 on an orderly close or fails with ECONNRESET. Either one shows
                // that the listener dropped this connection; with no data sent, nothing else can
                // arrive.
                return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || errno == ECONNRESET;
            });
            // The fillers are closed before the assertion, so a failure does not leave them open
            // for later tests.
            for (int filler : fillers)
                ::close(filler);
            ASSERT_TRUE(closed);
        }
        ::close(fd);
    }
    // The listener must be listening again and the socket file must exist before a new hand-over
    // is tried.
    ASSERT_TRUE(runUntil([&] { return running.isListening() && QFileInfo::exists(name); }));
    EXPECT_TRUE(handOverFromAnotherThread({QStringLiteral("/again.flac")}, name));
}
