/*
 * Reveals a file in the desktop's file manager through the freedesktop ShowItems call on the
 * session D-Bus. When that fails, it opens the folder that holds the file instead. A process-wide
 * handler lets tests receive the path in place of either.
 */
#include "platform/services/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

namespace {
std::function<void(const QString&)>& testHandler()
{
    // One handler for the whole process; an empty function means the real reveal runs.
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void setRevealInFileManagerHandlerForTesting(std::function<void(const QString& path)> handler)
{
    testHandler() = std::move(handler);
}

void revealInFileManager(const QString& path)
{
    if (testHandler()) {
        testHandler()(path);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // Blocks for at most 5000 ms. An error reply, a timeout or a missing service all fall
        // through to opening the folder.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace platform
