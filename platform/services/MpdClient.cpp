#include "platform/services/MpdClient.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpSocket>
#include <chrono>
#include <thread>

namespace platform {

namespace {

Error clientError(const QString& text)
{
    return Error{MpdClient::errorDomain, 1, {{Error::descriptionKey, text}}};
}

constexpr auto updatePollInterval = std::chrono::milliseconds(20);

} // namespace

QStringList MpdClient::standardLocalSockets()
{
    QStringList paths;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        paths.append(runtime + QStringLiteral("/mpd/socket"));
    paths.append(QStringLiteral("/run/mpd/socket"));
    return paths;
}

MpdClient::Address MpdClient::defaultAddress(const QStringList& localSockets)
{
    Address address;
    const QString host = qEnvironmentVariable("MPD_HOST");
    if (host.isEmpty() && qEnvironmentVariable("MPD_PORT").isEmpty()) {
        for (const QString& path : localSockets) {
            if (QFileInfo::exists(path)) {
                address.host = path;
                return address;
            }
        }
    }
    if (!host.isEmpty()) {
        // "password@host"; a path is a local socket and taken whole.
        const qsizetype at = host.indexOf(QLatin1Char('@'));
        if (at > 0 && !host.startsWith(QLatin1Char('/'))) {
            address.password = host.left(at);
            address.host = host.mid(at + 1);
        } else {
            address.host = host;
        }
    }
    bool ok = false;
    const uint port = qEnvironmentVariable("MPD_PORT").toUInt(&ok);
    if (ok && port > 0 && port < 65536)
        address.port = static_cast<quint16>(port);
    return address;
}

MpdClient::MpdClient(std::unique_ptr<QIODevice> socket, std::chrono::milliseconds timeout)
    : socket_(std::move(socket)), timeout_(timeout)
{
}

MpdClient::~MpdClient()
{
    if (isConnected()) {
        socket_->write("close\n");
        if (auto* local = qobject_cast<QLocalSocket*>(socket_.get())) {
            local->flush();
            local->disconnectFromServer();
        } else if (auto* tcp = qobject_cast<QTcpSocket*>(socket_.get())) {
            tcp->flush();
            tcp->disconnectFromHost();
        }
    }
}

std::expected<std::unique_ptr<MpdClient>, Error> MpdClient::connect(const Address& address,
                                                                   std::chrono::milliseconds timeout)
{
    const int ms = static_cast<int>(timeout.count());
    std::unique_ptr<QIODevice> device;
    if (address.isLocalSocket()) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(address.host);
        if (!socket->waitForConnected(ms)) {
            // Qt calls a missing path an invalid name; a socket file without its daemon is refused.
            const bool nobody = socket->error() == QLocalSocket::ServerNotFoundError
                || socket->error() == QLocalSocket::ConnectionRefusedError;
            return std::unexpected(clientError(QStringLiteral("Couldn't reach the music library at ") + address.host
                                               + QStringLiteral(": ")
                                               + (nobody ? nothingListensText : socket->errorString())));
        }
        device = std::move(socket);
    } else {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address.host, address.port);
        if (!socket->waitForConnected(ms))
            return std::unexpected(clientError(QStringLiteral("Couldn't reach the music library at %1:%2: %3")
                                                   .arg(address.host)
                                                   .arg(address.port)
                                                   .arg(socket->errorString())));
        device = std::move(socket);
    }
    std::unique_ptr<MpdClient> client(new MpdClient(std::move(device), timeout));
    auto greeting = client->readLine();
    if (!greeting)
        return std::unexpected(greeting.error());
    if (!greeting->startsWith(QStringLiteral("OK MPD ")))
        return std::unexpected(clientError(QStringLiteral("Not a music library server: ") + *greeting));
    if (!address.password.isEmpty()) {
        if (auto answer = client->command(QStringLiteral("password"), {address.password}); !answer)
            return std::unexpected(answer.error());
    }
    return client;
}

bool MpdClient::isConnected() const
{
    if (!socket_ || !socket_->isOpen())
        return false;
    if (auto* local = qobject_cast<const QLocalSocket*>(socket_.get()))
        return local->state() == QLocalSocket::ConnectedState;
    if (auto* tcp = qobject_cast<const QTcpSocket*>(socket_.get()))
        return tcp->state() == QAbstractSocket::ConnectedState;
    return true;
}

void MpdClient::drop()
{
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        local->abort();
    else if (auto* tcp = qobject_cast<QTcpSocket*>(socket_.get()))
        tcp->abort();
    socket_->close();
}

std::expected<QString, Error> MpdClient::readLine()
{
    // The bound holds for the whole line, however the server spreads its bytes.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!socket_->canReadLine()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!isConnected() || left.count() <= 0 || !socket_->waitForReadyRead(static_cast<int>(left.count()))) {
            // A late answer would be taken for the next command's: the connection is done.
            drop();
            return std::unexpected(clientError(noAnswerText));
        }
    }
    QByteArray line = socket_->readLine();
    line.chop(1);
    return QString::fromUtf8(line);
}

std::optional<QString> MpdClient::quoted(const QString& argument)
{
    if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r'))
        || argument.contains(QChar(u'\0')))
        return std::nullopt;
    QString text = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        text += c;
    }
    text += QLatin1Char('"');
    return text;
}

std::expected<MpdClient::Response, Error> MpdClient::command(const QString& name, const QStringList& arguments)
{
    if (!isConnected())
        return std::unexpected(clientError(noAnswerText));
    QString line = name;
    for (const QString& argument : arguments) {
        const auto quotedArgument = quoted(argument);
        if (!quotedArgument)
            return std::unexpected(clientError(QStringLiteral("A line break cannot be sent to the music library")));
        line += QLatin1Char(' ') + *quotedArgument;
    }
    line += QLatin1Char('\n');
    socket_->write(line.toUtf8());
    Response response;
    for (;;) {
        auto answer = readLine();
        if (!answer)
            return std::unexpected(answer.error());
        if (*answer == QStringLiteral("OK"))
            return response;
        if (answer->startsWith(QStringLiteral("ACK ")))
            return std::unexpected(clientError(answer->mid(4)));
        const qsizetype colon = answer->indexOf(QStringLiteral(": "));
        if (colon > 0)
            response.append({answer->left(colon), answer->mid(colon + 2)});
    }
}

std::optional<QString> MpdClient::musicDirectory()
{
    auto answer = command(QStringLiteral("config"));
    if (!answer)
        return std::nullopt;
    for (const auto& [key, value] : *answer) {
        if (key == QStringLiteral("music_directory") && !value.isEmpty())
            return value;
    }
    return std::nullopt;
}

std::expected<void, Error> MpdClient::updateAndWait(const QString& path, std::chrono::milliseconds limit)
{
    auto started = command(QStringLiteral("update"), {path});
    if (!started)
        return std::unexpected(started.error());
    qint64 job = -1;
    for (const auto& [key, value] : *started) {
        if (key == QStringLiteral("updating_db"))
            job = value.toLongLong();
    }
    // The job is done once the daemon runs no update, or a later one.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto status = command(QStringLiteral("status"));
        if (!status)
            return std::unexpected(status.error());
        std::optional<qint64> running;
        for (const auto& [key, value] : *status) {
            if (key == QStringLiteral("updating_db"))
                running = value.toLongLong();
        }
        if (!running || *running > job)
            return {};
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(clientError(QStringLiteral("The music library's update did not finish")));
        std::this_thread::sleep_for(updatePollInterval);
    }
}

bool MpdClient::hasSong(const QString& path)
{
    auto answer = command(QStringLiteral("lsinfo"), {path});
    if (!answer)
        return false;
    for (const auto& [key, value] : *answer) {
        if (key == QStringLiteral("file") && value == path)
            return true;
    }
    return false;
}

} // namespace platform
