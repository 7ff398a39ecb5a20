#include "platform/ui/SingleInstance.h"

#include "platform/foundation/Bundle.h"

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
#include <memory>
#include <optional>

namespace platform {

namespace {

constexpr char acknowledgement = '1';
// A client that connects and then stalls is dropped after this long.
constexpr int stalledClientMs = 10000;
const QString filesKey = QStringLiteral("files");

QByteArray encode(const QStringList& files)
{
    const QByteArray payload = QJsonDocument(QJsonObject{{filesKey, QJsonArray::fromStringList(files)}})
                                   .toJson(QJsonDocument::Compact);
    QByteArray message(4, '\0');
    qToBigEndian(quint32(payload.size()), message.data());
    return message + payload;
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
    const QByteArray message = encode(absolute);
    if (message.size() - 4 > qsizetype(maximumMessageSize))
        return false;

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

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultServerName(), parent) {}

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), serverName_(std::move(serverName)) {}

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
    if (serverName_.isEmpty())
        return false;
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

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        auto incoming = std::make_shared<Incoming>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, incoming] { readFrom(socket, *incoming); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(stalledClientMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Data may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            readFrom(socket, *incoming);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket, Incoming& incoming)
{
    if (incoming.done) {
        socket->readAll();
        return;
    }
    incoming.buffer += socket->readAll();
    const auto reject = [socket, &incoming] {
        incoming.done = true;
        socket->abort();
        socket->deleteLater();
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
    socket->write(&acknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    if (!files->isEmpty())
        emit filesReceived(*files);
    emit activationRequested();
}

} // namespace platform
