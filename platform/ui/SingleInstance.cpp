#include "platform/ui/SingleInstance.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char acknowledgement = '1';
const QString filesKey = QStringLiteral("files");
// How soon a listener whose socket was closed tries again after a failed try.
constexpr int listenRetryMs = 250;

QByteArray frame(const QByteArray& payload)
{
    QByteArray message(4, '\0');
    qToBigEndian(quint32(payload.size()), message.data());
    return message + payload;
}

QByteArray payloadOf(const QStringList& files)
{
    return QJsonDocument(QJsonObject{{filesKey, QJsonArray::fromStringList(files)}}).toJson(QJsonDocument::Compact);
}

// The files in messages of at most `limit` bytes of payload each, in order; no files make
// one message. A path that fits no message is left out: no file has so long a name.
QList<QByteArray> messagesFor(const QStringList& files, qsizetype limit)
{
    const qsizetype empty = payloadOf({}).size();
    QList<QByteArray> messages;
    QStringList chunk;
    qsizetype size = empty;
    for (const QString& file : files) {
        // The path as a JSON string, with the comma before it.
        const qsizetype entry = QJsonDocument(QJsonArray{file}).toJson(QJsonDocument::Compact).size() - 2 + 1;
        if (empty + entry > limit)
            continue;
        if (size + entry > limit) {
            messages << frame(payloadOf(chunk));
            chunk.clear();
            size = empty;
        }
        chunk << file;
        size += entry;
    }
    if (!chunk.isEmpty() || messages.isEmpty())
        messages << frame(payloadOf(chunk));
    return messages;
}

// A descriptor held for the moment the process has none left (see accept).
int reserveDescriptor()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int unixSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool send(const QByteArray& message, const sockaddr_un& address, int timeoutMs)
{
    const auto deadline = sockets::Clock::now() + std::chrono::milliseconds(timeoutMs);
    const Descriptor socket(unixSocket());
    if (socket.fd < 0)
        return false;
    // A running program's full backlog answers "try again": it is there, only busy.
    while (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || sockets::Clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 10);
    }
    if (!sockets::sendAll(socket.fd, message.constData(), size_t(message.size()), deadline))
        return false;
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(socket.fd, &answer, 1, 0);
        if (n == 1)
            return answer == acknowledgement;
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (!sockets::waitFor(socket.fd, POLLIN, deadline))
            return false;
    }
}

// The files of a well-formed payload; nothing for anything else.
std::optional<QStringList> decode(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(filesKey);
    if (!list.isArray())
        return std::nullopt;
    QStringList files;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isString() || !QDir::isAbsolutePath(entry.toString()))
            return std::nullopt;
        files << entry.toString();
    }
    return files;
}

} // namespace

QString SingleInstance::defaultServerName()
{
    // The runtime folder is the user's own (mode 0700), so one fixed name per user suffices.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    QString identifier = Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString();
    if (identifier.isEmpty())
        identifier = QStringLiteral("org.audiowendle.AudioWendle");
    return folder + u'/' + identifier + QStringLiteral(".socket");
}

bool SingleInstance::handOver(const QStringList& files)
{
    return handOver(files, defaultServerName());
}

bool SingleInstance::handOver(const QStringList& files, const QString& serverName, int timeoutMs)
{
    const std::optional<sockaddr_un> address = sockets::localAddress(serverName);
    if (!address)
        return false;
    QStringList absolute;
    for (const QString& file : files)
        absolute << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    for (const QByteArray& message : messagesFor(absolute, maximumMessageSize)) {
        if (!send(message, *address, timeoutMs))
            return false;
    }
    return true;
}

// One hand-over being read. Its descriptor is closed as soon as it is dropped; the object
// goes later, since it may be dropped from within its own notifier or timers.
class SingleInstance::Connection : public QObject {
public:
    Connection(int fd, QObject* parent) : QObject(parent), fd_(fd), readable_(fd, QSocketNotifier::Read, this)
    {
        idle_.setSingleShot(true);
        lifetime_.setSingleShot(true);
    }
    ~Connection() override { close(); }

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ < 0)
            return;
        readable_.setEnabled(false);
        idle_.stop();
        lifetime_.stop();
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;

public:
    QSocketNotifier readable_;
    QTimer idle_;
    QTimer lifetime_;
    QByteArray buffer_;
};

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultServerName(), parent) {}

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), serverName_(std::move(serverName))
{
    listenRetry_.setSingleShot(true);
    listenRetry_.setInterval(listenRetryMs);
    connect(&listenRetry_, &QTimer::timeout, this, &SingleInstance::listenAgain);
}

SingleInstance::~SingleInstance()
{
    // Removing the socket file leaves the next launch no stale one.
    stopListening();
    for (const QPointer<Connection>& connection : std::as_const(connections_)) {
        if (connection)
            connection->close();
    }
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    if (serverName_.isEmpty() || !startListening())
        return false;
    if (!socketWatch_) {
        socketWatch_ = new QFileSystemWatcher(this);
        connect(socketWatch_, &QFileSystemWatcher::fileChanged, this, &SingleInstance::listenAgain);
    }
    socketWatch_->addPath(serverName_);
    return true;
}

void SingleInstance::listenAgain()
{
    if (isListening() && socketFileIsOurs())
        return;
    stopListening();
    if (startListening()) {
        socketWatch_->addPath(serverName_);
        return;
    }
    if (nameTaken_) {
        // Another program listens under the name now: it takes the later launches.
        log(QStringLiteral("The hand-over socket was taken by another program: %1").arg(serverName_));
        return;
    }
    // Most likely no descriptor to spare yet, as when accepting failed.
    listenRetry_.start();
}

bool SingleInstance::socketFileIsOurs() const
{
    struct stat status{};
    return ::lstat(QFile::encodeName(serverName_).constData(), &status) == 0 && S_ISSOCK(status.st_mode)
        && status.st_dev == socketDevice_ && status.st_ino == socketInode_;
}

bool SingleInstance::startListening()
{
    nameTaken_ = false;
    const std::optional<sockaddr_un> address = sockets::localAddress(serverName_);
    if (!address)
        return false;
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    Descriptor socket(unixSocket());
    if (socket.fd < 0)
        return false;
    // Plain bind, never a rename over the name, which would take it from a running program.
    // The runtime folder is the user's own, so the socket's own mode adds nothing.
    if (::bind(socket.fd, raw, sizeof(*address)) != 0) {
        if (errno != EADDRINUSE)
            return false;
        // Someone answers on the socket: a program runs (a full backlog is one that runs too).
        // Nobody: it is left from one that ended.
        const Descriptor probe(unixSocket());
        if (probe.fd < 0)
            return false;
        if (::connect(probe.fd, raw, sizeof(*address)) == 0 || errno == EAGAIN) {
            nameTaken_ = true;
            return false;
        }
        if (errno != ECONNREFUSED && errno != ENOENT)
            return false;
        ::unlink(address->sun_path);
        if (::bind(socket.fd, raw, sizeof(*address)) != 0)
            return false;
    }
    struct stat status{};
    if (::listen(socket.fd, SOMAXCONN) != 0 || ::fstat(socket.fd, &status) != 0
        || ::lstat(address->sun_path, &status) != 0) {
        ::unlink(address->sun_path);
        return false;
    }
    socketDevice_ = status.st_dev;
    socketInode_ = status.st_ino;
    listener_ = std::exchange(socket.fd, -1);
    spareDescriptor_ = reserveDescriptor();
    acceptNotifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::stopListening()
{
    if (listener_ < 0)
        return;
    // Perhaps stopped from its own signal: it goes later.
    acceptNotifier_->setEnabled(false);
    acceptNotifier_->deleteLater();
    acceptNotifier_ = nullptr;
    if (socketFileIsOurs())
        ::unlink(QFile::encodeName(serverName_).constData());
    ::close(listener_);
    listener_ = -1;
    if (spareDescriptor_ >= 0)
        ::close(spareDescriptor_);
    spareDescriptor_ = -1;
}

bool SingleInstance::isListening() const
{
    return listener_ >= 0;
}

int SingleInstance::connectionCount() const
{
    return int(std::count_if(connections_.begin(), connections_.end(),
                             [](const auto& c) { return c && c->isOpen(); }));
}

void SingleInstance::accept()
{
    while (listener_ >= 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // No descriptor to spare: the waiting connection would wake this at once again.
            // The one kept in reserve lets it be taken and hung up on, and the socket stays.
            if ((errno == EMFILE || errno == ENFILE) && spareDescriptor_ >= 0) {
                ::close(spareDescriptor_);
                const int refused = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0)
                    ::close(refused);
                spareDescriptor_ = reserveDescriptor();
                // The system says so with none waiting as well.
                if (refused < 0)
                    return;
                continue;
            }
            // Without one (or on another failure) only closing the socket drops the waiting
            // connections; listening again is tried until it works.
            stopListening();
            listenAgain();
            return;
        }
        connections_.removeAll(nullptr);
        auto* connection = new Connection(fd, this);
        connections_.append(connection);
        while (connections_.size() > maximumConnections)
            drop(connections_.takeFirst());

        connect(&connection->idle_, &QTimer::timeout, connection, [this, connection] { drop(connection); });
        connect(&connection->lifetime_, &QTimer::timeout, connection, [this, connection] { drop(connection); });
        connect(&connection->readable_, &QSocketNotifier::activated, connection, [this, connection] {
            connection->idle_.start(idleTimeout_);
            readFrom(connection);
        });
        connection->idle_.start(idleTimeout_);
        connection->lifetime_.start(connectionLifetime);
        // Data may have arrived with the connection.
        readFrom(connection);
    }
}

void SingleInstance::drop(Connection* connection)
{
    if (!connection)
        return;
    connections_.removeAll(connection);
    connection->close();
    connection->deleteLater();
}

void SingleInstance::readFrom(Connection* connection)
{
    if (!connection->isOpen())
        return;
    char chunk[16384];
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::recv(connection->fd(), chunk, sizeof chunk, 0);
        if (n > 0) {
            connection->buffer_.append(chunk, qsizetype(n));
            if (connection->buffer_.size() > qsizetype(4 + maximumMessageSize))
                break; // more than any message: refused below
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The other end hung up (or failed): what it sent before is read all the same.
        hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    const auto incomplete = [this, connection, hungUp] {
        if (hungUp)
            drop(connection);
    };
    const QByteArray& buffer = connection->buffer_;
    if (buffer.size() < 4)
        return incomplete();
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > maximumMessageSize)
        return drop(connection);
    if (buffer.size() < 4 + qsizetype(length))
        return incomplete();
    if (buffer.size() > 4 + qsizetype(length))
        return drop(connection);
    const std::optional<QStringList> files = decode(buffer.mid(4));
    if (!files)
        return drop(connection);

    // One byte always fits a new connection's empty send buffer.
    (void)::send(connection->fd(), &acknowledgement, 1, MSG_NOSIGNAL);
    drop(connection);
    if (!files->isEmpty())
        emit filesReceived(*files);
    emit activationRequested();
}

} // namespace platform
