#pragma once

#include <QString>

namespace platform {

// Shows the file selected in the desktop's file manager (the freedesktop FileManager1
// interface on the session bus), or else opens the folder that holds it. Main thread.
void revealInFileManager(const QString& path);

} // namespace platform
