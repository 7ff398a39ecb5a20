/*
 * Turns a file path, a MIME type name or an extension into the picture for that type. Lookup goes
 * from the icon theme's specific name to its generic name, and then to a file icon provider's
 * plain file icon. fileIconThumbnail finds the MIME type of an existing file and defers to
 * fileTypeThumbnail. fileTypeThumbnail renders at a size and memoizes under one mutex.
 * fileTypeIcon returns an uncached QIcon.
 */
#include "platform/ui/FileIcon.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QMutex>
#include <QPixmap>
#include <functional>

namespace platform {

namespace {

QIcon themeIcon(const QMimeType& type)
{
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

// The widgets provider falls back to the style's pictures; without widgets the plain one.
QIcon providerIcon(const std::function<QIcon(const QAbstractFileIconProvider&)>& ask)
{
    // QFileIconProvider is a widgets class and needs a QApplication; under a plain QGuiApplication
    // the abstract provider answers instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ask(QFileIconProvider());
    return ask(QAbstractFileIconProvider());
}

QIcon iconOfType(const QMimeType& type)
{
    QIcon icon = themeIcon(type);
    if (icon.isNull())
        icon = providerIcon([](const QAbstractFileIconProvider& provider) { return provider.icon(QAbstractFileIconProvider::File); });
    return icon;
}

} // namespace

QImage fileIconThumbnail(const QString& path, QSize maximumSize)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return {};
    return fileTypeThumbnail(QMimeDatabase().mimeTypeForFile(file).name(), maximumSize);
}

QImage fileTypeThumbnail(const QString& mimeType, QSize maximumSize)
{
    // Without a GUI application nothing can be rendered, so the null result is returned uncached.
    if (mimeType.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};

    // Icon themes and the style are not made for concurrent use; one lookup at a time.
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    // One entry per type and size, for example "image/png@64x64".
    const QString cacheKey = mimeType + u'@' + QString::number(maximumSize.width()) + u'x' +
                             QString::number(maximumSize.height());
    QMutexLocker lock(&mutex);
    // The lock covers both the lookup and the insert. Null images are stored as well, so a type
    // without an icon is not looked up again. Entries are never removed.
    if (const auto it = cache.constFind(cacheKey); it != cache.constEnd())
        return *it;
    QImage image;
    if (const QIcon icon = iconOfType(QMimeDatabase().mimeTypeForName(mimeType)); !icon.isNull())
        image = icon.pixmap(maximumSize).toImage();
    cache.insert(cacheKey, image);
    return image;
}

QIcon fileTypeIcon(const QString& typeOrExtension)
{
    const QMimeDatabase database;
    QMimeType type = database.mimeTypeForName(typeOrExtension);
    if (!type.isValid()) {
        const QString extension = typeOrExtension.startsWith(u'.') ? typeOrExtension.mid(1) : typeOrExtension;
        // "mp3" and ".mp3" both become "file.mp3", matched by its extension alone.
        type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    }
    return iconOfType(type);
}

} // namespace platform
