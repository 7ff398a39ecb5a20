#pragma once

#include <QString>
#include <functional>

namespace platform {

// Shows the file selected in the desktop's file manager (the freedesktop FileManager1
// interface on the session bus), or else opens the folder that holds it. Main thread.
void revealInFileManager(const QString& path);

// Test seam: receives the path in place of the file manager. None restores it.
void setRevealInFileManagerHandlerForTesting(std::function<void(const QString& path)> handler);

} // namespace platform
