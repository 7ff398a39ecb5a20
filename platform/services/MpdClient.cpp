/*
 * Talks to the music daemon's line protocol over plain non-blocking sockets, with each wait
 * bounded by a poll deadline rather than by an event loop. connect() reaches a local socket path
 * or resolves a host name, checks the greeting and sends the password. command() writes one quoted
 * line and gathers "key: value" lines until "OK" or "ACK". readLine() buffers bytes in received_.
 * When the server closes or stays silent too long, it drops the connection, so later commands fail
 * at once. musicDirectory(), updateAndWait() and hasSong() are built on command().
 */
#include "platform/services/MpdClient.h"

#include "platform/foundation/Sockets.h"

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

Error clientError(const QString& text)
{
    // Every client error shares code 1 in the class's domain; only the description text tells them
    // apart.
    return Error{MpdClient::errorDomain, 1, {{Error::descriptionKey, text}}};
}

// The pause between status polls in updateAndWait().
constexpr auto updatePollInterval = std::chrono::milliseconds(20);

using sockets::Clock;
using sockets::waitFor;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A connected non-blocking socket to the address, or the error number of the last try.
std::expected<int, int> connectTo(const sockaddr* address, socklen_t length, Clock::time_point deadline)
{
    // Non-blocking from the start, so connect() returns EINPROGRESS instead of blocking past the
    // deadline. CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno);
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        // An unfinished connect is completed by waiting until the socket is writable. SO_ERROR
        // then gives the real outcome, where 0 means connected. A wait that reaches the deadline
        // counts as ETIMEDOUT.
        if (error == EINPROGRESS || error == EINTR) {
            socklen_t size = sizeof error;
            error = !waitFor(fd, POLLOUT, deadline) ? ETIMEDOUT
                : ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ? errno
                                                                              : error;
        }
    }
    // The descriptor is closed on every failure, so the caller owns a socket only on success.
    if (error != 0) {
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

} // namespace

QStringList MpdClient::standardLocalSockets()
{
    // The runtime folder comes first when set: "/run/user/1000" gives "/run/user/1000/mpd/socket".
    // The system path follows.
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
    // Local sockets are probed only when neither variable is set. The first path that exists wins,
    // without a check that anything listens there.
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
        // at > 0 leaves a leading '@' as part of the host, and a path is never split. For example,
        // "pw@box" gives password "pw" and host "box", while "/a@b/socket" stays whole.
        if (at > 0 && !host.startsWith(QLatin1Char('/'))) {
            address.password = host.left(at);
            address.host = host.mid(at + 1);
        } else {
            address.host = host;
        }
    }
    bool ok = false;
    const uint port = qEnvironmentVariable("MPD_PORT").toUInt(&ok);
    // A port that is not a number, or that falls outside 1..65535, keeps the default 6600.
    if (ok && port > 0 && port < 65536)
        address.port = static_cast<quint16>(port);
    return address;
}

MpdClient::MpdClient(int socket, std::chrono::milliseconds timeout) : socket_(socket), timeout_(timeout) {}

MpdClient::~MpdClient()
{
    // The polite "close" is sent only on a live connection, and its result is ignored.
    if (isConnected())
        write("close\n");
    if (socket_ >= 0)
        ::close(socket_);
}

std::expected<std::unique_ptr<MpdClient>, Error> MpdClient::connect(const Address& address,
                                                                   std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Starts as a failure, so the address loop below keeps trying while no connection is made.
    std::expected<int, int> socket = std::unexpected(0);
    if (address.isLocalSocket()) {
        // No address comes back when the path does not fit in sockaddr_un; that case is reported
        // as ENAMETOOLONG.
        if (const std::optional<sockaddr_un> local = sockets::localAddress(address.host))
            socket = connectTo(reinterpret_cast<const sockaddr*>(&*local), sizeof *local, deadline);
        else
            socket = std::unexpected(ENAMETOOLONG);
        if (!socket) {
            // A missing path, or a socket file without its daemon.
            const bool nobody = socket.error() == ENOENT || socket.error() == ECONNREFUSED;
            return std::unexpected(clientError(QStringLiteral("Couldn't reach the music library at ") + address.host
                                               + QStringLiteral(": ")
                                               + (nobody ? nothingListensText : systemText(socket.error()))));
        }
    } else {
        QString reason;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses. The port goes in as its
        // decimal text.
        const int lookup = ::getaddrinfo(address.host.toUtf8().constData(), QByteArray::number(address.port).constData(),
                                         &hints, &found);
        if (lookup != 0) {
            reason = QString::fromLocal8Bit(::gai_strerror(lookup));
        } else {
            // Each address the name has, in the resolver's order, until one takes the connection.
            for (addrinfo* entry = found; entry && !socket; entry = entry->ai_next)
                socket = connectTo(entry->ai_addr, entry->ai_addrlen, deadline);
            ::freeaddrinfo(found);
            // When every address fails, the reason given is the last address's error.
            if (!socket)
                reason = systemText(socket.error());
        }
        if (!socket)
            return std::unexpected(clientError(QStringLiteral("Couldn't reach the music library at %1:%2: %3")
                                                   .arg(address.host)
                                                   .arg(address.port)
                                                   .arg(reason)));
    }
    // The client keeps the same timeout as its bound for each later answer line.
    std::unique_ptr<MpdClient> client(new MpdClient(*socket, timeout));
    auto greeting = client->readLine();
    if (!greeting)
        return std::unexpected(greeting.error());
    // The daemon's greeting must start with "OK MPD ", otherwise no command is sent. On each error
    // return the new client is destroyed, which closes its socket.
    if (!greeting->startsWith(QStringLiteral("OK MPD ")))
        return std::unexpected(clientError(QStringLiteral("Not a music library server: ") + *greeting));
    if (!address.password.isEmpty()) {
        // A wrong password comes back as ACK and is returned as the connection's error.
        if (auto answer = client->command(QStringLiteral("password"), {address.password}); !answer)
            return std::unexpected(answer.error());
    }
    return client;
}

bool MpdClient::isConnected() const
{
    return socket_ >= 0;
}

void MpdClient::drop()
{
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
    // Buffered bytes go with the socket, and isConnected() is false from here on.
    received_.clear();
}

bool MpdClient::write(const QByteArray& bytes)
{
    // sendAll gets a fresh deadline, one timeout long, for the whole write.
    return sockets::sendAll(socket_, bytes.constData(), size_t(bytes.size()), Clock::now() + timeout_);
}

std::expected<QString, Error> MpdClient::readLine()
{
    // The bound holds for the whole line, however the server spreads its bytes.
    const auto deadline = Clock::now() + timeout_;
    qsizetype end;
    // Lines already buffered are returned without touching the socket. Otherwise the loop reads
    // until a line break arrives or the connection is dropped.
    while (socket_ >= 0 && (end = received_.indexOf('\n')) < 0) {
        char chunk[4096];
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            received_.append(chunk, qsizetype(n));
            continue;
        }
        // EINTR retries at once. EAGAIN waits for readable data up to the deadline, and a failed
        // wait falls to drop() below. recv returning 0 means the server closed.
        if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(socket_, POLLIN, deadline))))
            continue;
        // Closed, failed or silent too long. A late answer would be taken for the next
        // command's: the connection is done.
        drop();
    }
    if (socket_ < 0)
        return std::unexpected(clientError(noAnswerText));
    // The '\n' is left out of the line. Bytes after it stay buffered for the next call.
    QByteArray line = received_.left(end);
    received_.remove(0, end + 1);
    return QString::fromUtf8(line);
}

std::optional<QString> MpdClient::quoted(const QString& argument)
{
    // These characters are refused rather than escaped, because any of them would end the command
    // line early and start a second command.
    if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r'))
        || argument.contains(QChar(u'\0')))
        return std::nullopt;
    // For example, the argument a"b\c is sent as "a\"b\\c".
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
    // The name goes out as given; only the arguments are quoted.
    QString line = name;
    for (const QString& argument : arguments) {
        const auto quotedArgument = quoted(argument);
        if (!quotedArgument)
            return std::unexpected(clientError(QStringLiteral("A line break cannot be sent to the music library")));
        line += QLatin1Char(' ') + *quotedArgument;
    }
    line += QLatin1Char('\n');
    // After a failed write the stream's state is unknown, so the connection is dropped.
    if (!write(line.toUtf8())) {
        drop();
        return std::unexpected(clientError(noAnswerText));
    }
    Response response;
    // readLine() has already dropped the connection when it fails, so its error simply ends the
    // command.
    for (;;) {
        auto answer = readLine();
        if (!answer)
            return std::unexpected(answer.error());
        if (*answer == QStringLiteral("OK"))
            return response;
        if (answer->startsWith(QStringLiteral("ACK ")))
            return std::unexpected(clientError(answer->mid(4)));
        const qsizetype colon = answer->indexOf(QStringLiteral(": "));
        // The line is split at the first ": ", so values may contain ": " themselves: "file: a:
        // b.flac" gives key "file" and value "a: b.flac". Lines without that split are skipped.
        if (colon > 0)
            response.append({answer->left(colon), answer->mid(colon + 2)});
    }
}

std::optional<QString> MpdClient::musicDirectory()
{
    // Any failure gives no directory, including an ACK from a client that may not read the
    // configuration.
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
    // When the answer names no job, job stays -1, and the first status poll counts the update as
    // done.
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
        // If our job is 5 and status reports 6, job 5 has finished and a later one is running, so
        // the wait ends. A status of 5 keeps polling.
        if (!running || *running > job)
            return {};
        // The deadline is checked only after a status poll, so at least one poll is made.
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(clientError(QStringLiteral("The music library's update did not finish")));
        // The calling thread is blocked between polls.
        std::this_thread::sleep_for(updatePollInterval);
    }
}

bool MpdClient::hasSong(const QString& path)
{
    // Any command error answers false, the same as finding no matching "file" line.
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
