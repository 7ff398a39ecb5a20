#include "platform/ui/SingleInstance.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <optional>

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

bool send(const QByteArray& message, const QString& serverName, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == acknowledgement;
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
    if (serverName.isEmpty())
        return false;
    QStringList absolute;
    for (const QString& file : files)
        absolute << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    for (const QByteArray& message : messagesFor(absolute, maximumMessageSize)) {
        if (!send(message, serverName, timeoutMs))
            return false;
    }
    return true;
}

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultServerName(), parent) {}

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), serverName_(std::move(serverName))
{
    listenRetry_.setSingleShot(true);
    listenRetry_.setInterval(listenRetryMs);
    connect(&listenRetry_, &QTimer::timeout, this, &SingleInstance::listenAgain);
}

SingleInstance::~SingleInstance()
{
    // Closing removes the socket file, so the next launch finds no stale one.
    if (isListening())
        server_->close();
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
    socketWatch_->addPath(server_->fullServerName());
    return true;
}

void SingleInstance::listenAgain()
{
    if (isListening())
        return;
    if (startListening()) {
        socketWatch_->addPath(server_->fullServerName());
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

bool SingleInstance::startListening()
{
    nameTaken_ = false;
    if (!server_) {
        // No socket options: with them Qt renames its socket over an existing one, which would
        // take the name from a running program. The runtime folder is the user's own anyway.
        server_ = new QLocalServer(this);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    if (server_->listen(serverName_))
        return true;
    if (server_->serverError() != QAbstractSocket::AddressInUseError)
        return false;

    // Someone answers on the socket: a program runs. Nobody: it is left from one that ended.
    QLocalSocket probe;
    probe.connectToServer(serverName_);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        nameTaken_ = true;
        return false;
    }
    QLocalServer::removeServer(serverName_);
    return server_->listen(serverName_);
}

bool SingleInstance::isListening() const
{
    return server_ && server_->isListening();
}

struct SingleInstance::Incoming {
    QByteArray buffer;
    bool done = false;
};

int SingleInstance::connectionCount() const
{
    return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c.isNull(); }));
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connections_.removeAll(nullptr);
        connections_.append(socket);
        while (connections_.size() > maximumConnections)
            drop(connections_.takeFirst());

        auto incoming = std::make_shared<Incoming>();
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [this, socket] { drop(socket); });
        idle->start(idleTimeout_);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle, incoming] {
            idle->start(idleTimeout_);
            readFrom(socket, *incoming);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(connectionLifetime, socket, [this, socket] { drop(socket); });
        // Data may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            readFrom(socket, *incoming);
    }
}

void SingleInstance::drop(QLocalSocket* socket)
{
    if (!socket)
        return;
    connections_.removeAll(socket);
    // Aborting closes the descriptor at once; the object goes later.
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::readFrom(QLocalSocket* socket, Incoming& incoming)
{
    if (incoming.done) {
        socket->readAll();
        return;
    }
    incoming.buffer += socket->readAll();
    const auto reject = [this, socket, &incoming] {
        incoming.done = true;
        drop(socket);
    };
    const QByteArray& buffer = incoming.buffer;
    if (buffer.size() < 4)
        return;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > maximumMessageSize)
        return reject();
    if (buffer.size() < 4 + qsizetype(length))
        return;
    if (buffer.size() > 4 + qsizetype(length))
        return reject();
    const std::optional<QStringList> files = decode(buffer.mid(4));
    if (!files)
        return reject();

    incoming.done = true;
    incoming.buffer.clear();
    connections_.removeAll(socket);
    socket->write(&acknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    if (!files->isEmpty())
        emit filesReceived(*files);
    emit activationRequested();
}

} // namespace platform
