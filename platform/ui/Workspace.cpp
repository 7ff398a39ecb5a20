/*
 * Sends URL opening and file revealing to the desktop, or, while a WorkspaceCapture exists, into
 * that capture's lists instead. Captures nest: each remembers the one active before it and puts it
 * back when destroyed, so the newest receives the calls.
 */
#include "platform/ui/Workspace.h"

#include "platform/services/FileManager.h"
#include "platform/ui/FileIcon.h"

#include <QDesktopServices>

namespace platform {

namespace {
WorkspaceCapture* capture = nullptr;
} // namespace

Workspace& Workspace::shared()
{
    static Workspace workspace;
    return workspace;
}

bool Workspace::openUrl(const QUrl& url)
{
    // A URL without a scheme is refused before it is opened or recorded.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (capture) {
        capture->openedUrls_.append(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void Workspace::selectFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (capture) {
        capture->selectedFiles_.append(path);
        return;
    }
    revealInFileManager(path);
}

QImage Workspace::iconForFile(const QString& path, QSize maximumSize) const
{
    return fileIconThumbnail(path, maximumSize);
}

QIcon Workspace::iconForFileType(const QString& typeOrExtension) const
{
    return fileTypeIcon(typeOrExtension);
}

WorkspaceCapture::WorkspaceCapture() : previous_(capture)
{
    capture = this;
}

WorkspaceCapture::~WorkspaceCapture()
{
    // Captures must end in reverse order of creation for the previous one to be the right one to
    // restore.
    capture = previous_;
}

void WorkspaceCapture::clear()
{
    openedUrls_.clear();
    selectedFiles_.clear();
}

} // namespace platform
