#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace platform {

// One running program per user: a later launch hands its files to the running one over
// a local socket in the user's runtime folder and exits.
//
// Wire format, one message per connection: a 32-bit big-endian length, then that many
// bytes of UTF-8 JSON, {"files": ["/absolute/path", ...]}. The receiver answers one byte
// ('1') once it has taken the message. Anything else is dropped unanswered.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of this user's running program: the bundle identifier in the runtime folder.
    static QString defaultServerName();

    // Hands the files to the running program; relative paths are made absolute against this
    // process's working folder first. True when a running program took them; false when
    // none runs (or it did not answer within the timeout). Blocks; call before the event
    // loop runs, never from the thread of a listening object.
    static bool handOver(const QStringList& files);
    static bool handOver(const QStringList& files, const QString& serverName, int timeoutMs = 5000);

    explicit SingleInstance(QObject* parent = nullptr);
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts taking hand-overs. False when another program already listens under the name
    // or the socket cannot be made; a socket left by a program that ended is replaced.
    bool listen();
    bool isListening() const;
    QString serverName() const { return serverName_; }

    // Longest message accepted; a longer announced length drops the connection.
    static constexpr quint32 maximumMessageSize = 1u << 20;

signals:
    // The files of a later launch, absolute paths in the order given; never empty.
    void filesReceived(const QStringList& files);
    // A later launch happened (with or without files): the program should come to the front.
    // Emitted after filesReceived.
    void activationRequested();

private:
    struct Incoming;
    void accept();
    void readFrom(QLocalSocket* socket, Incoming& incoming);

    QString serverName_;
    QLocalServer* server_ = nullptr;
};

} // namespace platform
