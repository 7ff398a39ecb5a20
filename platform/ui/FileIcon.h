#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

namespace platform {

// The picture of a file's type from the desktop's icon theme (through its MIME type), or
// Qt's file icon when the theme has none, drawn at most at the given size. A null image
// when the file does not exist or no icon can be had (no GUI application, no theme).
// Safe from any thread; lookups are cached per file type.
QImage fileIconThumbnail(const QString& path, QSize maximumSize);
// The same picture for a file of the MIME type named, without looking at any file. A null
// image for no type.
QImage fileTypeThumbnail(const QString& mimeType, QSize maximumSize);

// The icon of a file type, named by MIME type ("audio/mpeg") or by extension ("mp3"), from
// the same sources; the plain file icon for a type nobody knows. Main thread.
QIcon fileTypeIcon(const QString& typeOrExtension);

} // namespace platform
