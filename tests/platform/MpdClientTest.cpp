/*
 * Exercises the MPD client's static helpers and its connection failures. It covers argument
 * quoting and choosing the server address from the MPD_HOST and MPD_PORT environment or from
 * candidate socket paths. It also covers the errors and timeouts seen when nothing, or a silent
 * peer, sits at the address. Tests that set the environment unset it again, so later cases start
 * clean. The last test runs a real TCP peer on a thread of its own.
 */
#include "platform/services/MpdClient.h"
#include <QFile>
#include <QLocalServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using platform::MpdClient;

namespace {

TEST(MpdClient, QuotesEveryArgumentSoNoNameChangesTheCommand)
{
    // Quotes and backslashes gain a backslash inside the double quotes, and an empty argument
    // becomes two quotes. A carriage return or line feed could end the command line early, so
    // those arguments get no quoted form at all.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("plain"), QStringLiteral("\"plain\"")},
        {QStringLiteral("two words"), QStringLiteral("\"two words\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \\\"hi\\\"\"")},
        {QStringLiteral("back\\slash\\"), QStringLiteral("\"back\\\\slash\\\\\"")},
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("a\nclear"), std::nullopt},
        {QStringLiteral("a\rb"), std::nullopt},
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(MpdClient::quoted(argument), expected) << argument.toStdString();
}

TEST(MpdClient, FindsTheServerAsItsOwnClientsDo)
{
    struct Case {
        const char* host;
        const char* port;
        QString expectedHost;
        quint16 expectedPort;
        QString expectedPassword;
    };
    // The third case splits password@host. The fourth starts with a slash and keeps its @ inside
    // the host, and its unparsable port "bad" falls back to 6600.
    const Case cases[] = {
        {nullptr, nullptr, QStringLiteral("localhost"), 6600, {}},
        {"music.local", "6601", QStringLiteral("music.local"), 6601, {}},
        {"secret@music.local", nullptr, QStringLiteral("music.local"), 6600, QStringLiteral("secret")},
        {"/run/mpd/so@cket", "bad", QStringLiteral("/run/mpd/so@cket"), 6600, {}},
    };
    for (const Case& c : cases) {
        // Both branches yield bool, so the conditional is well formed. Each case sets or clears
        // both variables, so no earlier case leaks into it.
        c.host ? qputenv("MPD_HOST", c.host) : qunsetenv("MPD_HOST");
        c.port ? qputenv("MPD_PORT", c.port) : qunsetenv("MPD_PORT");
        const auto address = MpdClient::defaultAddress({});
        EXPECT_EQ(address.host, c.expectedHost);
        EXPECT_EQ(address.port, c.expectedPort);
        EXPECT_EQ(address.password, c.expectedPassword);
    }
    qunsetenv("MPD_HOST");
    qunsetenv("MPD_PORT");
}

TEST(MpdClient, WithoutSettingsPrefersAnExistingLocalSocket)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    QFile file(socket);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Only the path has to exist: an ordinary empty file is enough for it to be picked, and the
    // missing candidate before it is passed over.
    file.close();
    const QStringList candidates{dir.filePath(QStringLiteral("missing")), socket};
    EXPECT_EQ(MpdClient::defaultAddress(candidates).host, socket);
    // Settings win over the sockets.
    qputenv("MPD_PORT", "6602");
    EXPECT_EQ(MpdClient::defaultAddress(candidates).host, QStringLiteral("localhost"));
    qunsetenv("MPD_PORT");
}

TEST(MpdClient, ASocketPathWithoutADaemonSaysNothingListensThere)
{
    QTemporaryDir dir;
    const QString stale = dir.filePath(QStringLiteral("stale"));
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString& path : {dir.filePath(QStringLiteral("missing")), stale}) {
        // A missing path and a file with no listener both fail, and each error names the path
        // before the shared text.
        const auto client = MpdClient::connect({path, 0, {}}, std::chrono::seconds(30));
        ASSERT_FALSE(client);
        const QString text = client.error().localizedDescription();
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral(": ") + MpdClient::nothingListensText)) << text.toStdString();
    }
}

TEST(MpdClient, AServerThatTakesTheConnectionButNeverAnswersIsGivenUp)
{
    // Listening is enough: the system completes the connection, and nobody greets.
    QTemporaryDir dir;
    QLocalServer local;
    ASSERT_TRUE(local.listen(dir.filePath(QStringLiteral("silent"))));
    QTcpServer tcp;
    // Port 0 lets the system pick a free port, which is read back with serverPort().
    ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
    for (const MpdClient::Address& address :
         {MpdClient::Address{local.fullServerName(), 0, {}}, MpdClient::Address{QStringLiteral("127.0.0.1"), tcp.serverPort(), {}}}) {
        SCOPED_TRACE(address.host.toStdString());
        // The 200 ms limit bounds the wait for a greeting that never comes.
        const auto client = MpdClient::connect(address, std::chrono::milliseconds(200));
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().localizedDescription(), MpdClient::noAnswerText);
    }
}

TEST(MpdClient, ASilenceAfterTheGreetingEndsTheConnection)
{
    // The server greets from a thread of its own and then says nothing more.
    std::promise<quint16> port;
    std::promise<void> finish;
    std::thread server([&port, done = finish.get_future()] {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        port.set_value(listener.serverPort());
        // The server waits at most 60 s for the client, then greets and stays silent until the
        // test lets it finish, so the socket is never closed under the client.
        if (!listener.waitForNewConnection(60000))
            return;
        QTcpSocket* socket = listener.nextPendingConnection();
        socket->write("OK MPD 0.23.5\n");
        socket->waitForBytesWritten(60000);
        done.wait();
    });
    // Declared after the thread, so it is destroyed first. Even when an ASSERT returns early, it
    // releases the server and joins it rather than letting a joinable std::thread be destroyed,
    // which would terminate the program.
    struct Join {
        std::promise<void>& finish;
        std::thread& thread;
        ~Join()
        {
            finish.set_value();
            thread.join();
        }
    } join{finish, server};
    // get() blocks until the server thread is listening and has published its port.
    auto client = MpdClient::connect({QStringLiteral("127.0.0.1"), port.get_future().get(), {}}, std::chrono::seconds(60));
    ASSERT_TRUE(client) << client.error().localizedDescription().toStdString();
    EXPECT_TRUE((*client)->isConnected());
    (*client)->setTimeout(std::chrono::milliseconds(200));
    EXPECT_FALSE((*client)->command(QStringLiteral("status")));
    // An answer that came now would belong to "status": nothing more is read on this connection.
    EXPECT_FALSE((*client)->isConnected());
    // Once the connection has been dropped, later commands and musicDirectory fail straight away.
    EXPECT_FALSE((*client)->command(QStringLiteral("ping")));
    EXPECT_FALSE((*client)->musicDirectory());
}

} // namespace
