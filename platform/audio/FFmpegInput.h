#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>

namespace platform {

// What to hand avformat_open_input for a local path: always the file protocol, so that a
// path that looks like "http:..." or "concat:..." is never taken for another protocol.
inline QByteArray ffmpegFileInput(const QString& path)
{
    return QByteArrayLiteral("file:") + path.toUtf8();
}

// Whether a path names something FFmpeg may open: a regular file (or a link to one). A
// named pipe or a device would block the open, or never end.
inline bool isOpenableMediaFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace platform
