#pragma once

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <sys/types.h>

class QSocketNotifier;

namespace platform {

// One running program per user: a later launch hands its files to the running one over
// a local socket in the user's runtime folder and exits. A plain socket, not Qt Network:
// it is made at every start, and that library with what it brings costs each start more
// than this whole class does.
//
// Wire format, one message per connection: a 32-bit big-endian length, then that many
// bytes of UTF-8 JSON, {"files": ["/absolute/path", ...]}. The receiver answers one byte
// ('1') once it has taken the message. Anything else is dropped unanswered. Files too many
// for one message go in several, one connection after another, in order.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of this user's running program: the bundle identifier in the runtime folder.
    static QString defaultServerName();

    // Hands the files to the running program; relative paths are made absolute against this
    // process's working folder first. True when a running program took them; false when
    // none runs (or it did not answer within the timeout, which holds for each message).
    // Blocks; call before the event loop runs, never from the thread of a listening object.
    static bool handOver(const QStringList& files);
    static bool handOver(const QStringList& files, const QString& serverName, int timeoutMs = 5000);

    explicit SingleInstance(QObject* parent = nullptr);
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts taking hand-overs. False when another program already listens under the name
    // or the socket cannot be made; a socket left by a program that ended is replaced.
    // Once listening, it goes on when the process runs out of file descriptors (a connection
    // that cannot be taken then is hung up on) and listens again should its file be removed.
    bool listen();
    bool isListening() const;
    QString serverName() const { return serverName_; }

    // Longest message accepted; a longer announced length drops the connection.
    static constexpr quint32 maximumMessageSize = 1u << 20;
    // Hand-overs read at the same time; one more drops the oldest, so a new launch always
    // gets in however many connections sit idle. Room for a file manager that starts one
    // launch per file of a selection; a launch dropped so tries once more (see main).
    static constexpr int maximumConnections = 64;
    // A connection that sends nothing for this long is dropped; so is one that has not
    // finished its message after `connectionLifetime`, however it trickles.
    static constexpr std::chrono::milliseconds defaultIdleTimeout{2000};
    static constexpr std::chrono::milliseconds connectionLifetime{10000};
    void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout_ = timeout; }
    // Connections being read now.
    int connectionCount() const;

signals:
    // The files of a later launch, absolute paths in the order given; never empty.
    void filesReceived(const QStringList& files);
    // A later launch happened (with or without files): the program should come to the front.
    // Emitted after filesReceived.
    void activationRequested();

private:
    class Connection;
    bool startListening();
    void stopListening();
    bool socketFileIsOurs() const;
    void accept();
    void readFrom(Connection* connection);
    void drop(Connection* connection);

    QString serverName_;
    int listener_ = -1;
    int spareDescriptor_ = -1;
    // The socket file made, so that closing removes only that one, never a later program's.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    QSocketNotifier* acceptNotifier_ = nullptr;
    QList<QPointer<Connection>> connections_; // oldest first
    std::chrono::milliseconds idleTimeout_ = defaultIdleTimeout;
    // Notices a removed socket file (a cleaner of the runtime folder, a careless command),
    // which leaves the socket listening where no launch finds it. Watched, not polled, so
    // that the program never wakes for it; the retry runs only while listening again fails.
    QFileSystemWatcher* socketWatch_ = nullptr;
    QTimer listenRetry_;
    void listenAgain();
    bool nameTaken_ = false; // the last attempt found another program listening
};

} // namespace platform
