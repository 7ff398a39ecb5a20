#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// What to hand avformat_open_input for a local path: always the file protocol, so that a
// path that looks like "http:..." or "concat:..." is never taken for another protocol.
inline QByteArray ffmpegFileInput(const QString& path)
{
    return QByteArrayLiteral("file:") + path.toUtf8();
}

} // namespace platform
