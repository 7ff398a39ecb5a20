#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace platform {

// A blocking client of the Music Player Daemon's text protocol, for the music library.
// Used on one thread at a time (any thread: it needs no event loop). Plain sockets: a text
// protocol needs no network library, and the program starts without one.
class MpdClient {
public:
    static inline const QString errorDomain = QStringLiteral("platform.MpdClient");
    // Why a local socket path could not be reached when no daemon is behind it.
    static inline const QString nothingListensText = QStringLiteral("nothing listens there");
    // The error of a wait that ran out, and of every command on a connection given up.
    static inline const QString noAnswerText = QStringLiteral("The music library did not answer");

    // Where the server is: a local socket path, or a host and port; with a password.
    struct Address {
        QString host = QStringLiteral("localhost"); // a path when it starts with '/'
        quint16 port = 6600;
        QString password;
        bool isLocalSocket() const { return host.startsWith(QLatin1Char('/')); }
    };

    // As the daemon's own clients find it: MPD_HOST ("[password@]host" or a socket path)
    // and MPD_PORT; else the first of the local sockets that exists (only there does the
    // daemon tell its music directory), else localhost:6600.
    static Address defaultAddress(const QStringList& localSockets = standardLocalSockets());
    // The daemon's usual socket paths: the user's runtime folder, then the system's.
    static QStringList standardLocalSockets();

    using Response = QList<QPair<QString, QString>>; // "key: value" lines in order

    // Connects, reads the greeting and sends the password when there is one. The timeout
    // bounds each wait for the server: connecting, and each answer line. A server that
    // lets it pass is dropped, and every later command fails at once.
    static std::expected<std::unique_ptr<MpdClient>, Error> connect(const Address& address,
                                                                   std::chrono::milliseconds timeout);
    ~MpdClient();
    MpdClient(const MpdClient&) = delete;
    MpdClient& operator=(const MpdClient&) = delete;

    // One argument in the protocol's quoting: in double quotes, with backslash and double
    // quote escaped. None for text that no quoting can carry (line breaks, NUL), since the
    // protocol ends a command at the line break.
    static std::optional<QString> quoted(const QString& argument);

    // The bound for each later wait for an answer line.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Whether the connection stands: not dropped after a silence or closed by the server.
    bool isConnected() const;

    // Sends a command made of the name and its quoted arguments; the server's "ACK" is an
    // error carrying its message.
    std::expected<Response, Error> command(const QString& name, const QStringList& arguments = {});

    // The music directory; known only to clients on the local socket.
    std::optional<QString> musicDirectory();
    // Starts a database update of the path (relative to the music directory) and waits
    // until the daemon has finished it, for at most `limit`.
    std::expected<void, Error> updateAndWait(const QString& path, std::chrono::milliseconds limit);
    // Whether the database holds a song at the path.
    bool hasSong(const QString& path);

private:
    explicit MpdClient(int socket, std::chrono::milliseconds timeout);
    std::expected<QString, Error> readLine();
    bool write(const QByteArray& bytes);
    void drop();

    int socket_ = -1; // non-blocking; -1 once dropped
    QByteArray received_; // read, not yet taken as lines
    std::chrono::milliseconds timeout_;
};

} // namespace platform
