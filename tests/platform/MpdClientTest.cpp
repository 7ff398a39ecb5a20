#include "platform/services/MpdClient.h"
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::MpdClient;

namespace {

TEST(MpdClient, QuotesEveryArgumentSoNoNameChangesTheCommand)
{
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
    const Case cases[] = {
        {nullptr, nullptr, QStringLiteral("localhost"), 6600, {}},
        {"music.local", "6601", QStringLiteral("music.local"), 6601, {}},
        {"secret@music.local", nullptr, QStringLiteral("music.local"), 6600, QStringLiteral("secret")},
        {"/run/mpd/so@cket", "bad", QStringLiteral("/run/mpd/so@cket"), 6600, {}},
    };
    for (const Case& c : cases) {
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
    file.close();
    const QStringList candidates{dir.filePath(QStringLiteral("missing")), socket};
    EXPECT_EQ(MpdClient::defaultAddress(candidates).host, socket);
    // Settings win over the sockets.
    qputenv("MPD_PORT", "6602");
    EXPECT_EQ(MpdClient::defaultAddress(candidates).host, QStringLiteral("localhost"));
    qunsetenv("MPD_PORT");
}

} // namespace
