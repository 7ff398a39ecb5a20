#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>
#include <QUrl>

namespace platform {

// The desktop around the program: links handed to the program the desktop chooses for
// them, files shown in the file manager, icons of files and file types. Main thread.
class Workspace {
public:
    static Workspace& shared();

    // Opens the link with the desktop's program for it: the browser for web links, the mail
    // program for mailto:. The link travels as one argument, never through a shell. False
    // when the link is not valid or nothing could be started.
    bool openUrl(const QUrl& url);
    // Shows the file selected in the file manager (else opens the folder that holds it).
    void selectFile(const QString& path);
    // The picture of the file's type, at most the given size; null when the file is missing.
    QImage iconForFile(const QString& path, QSize maximumSize) const;
    // The icon of a type named by MIME type or by extension.
    QIcon iconForFileType(const QString& typeOrExtension) const;
};

// While alive, links and files go to this record instead of the desktop, so tests never
// start a browser or a file manager. Captures nest; the newest records. Main thread.
class WorkspaceCapture {
public:
    WorkspaceCapture();
    ~WorkspaceCapture();
    WorkspaceCapture(const WorkspaceCapture&) = delete;
    WorkspaceCapture& operator=(const WorkspaceCapture&) = delete;

    const QList<QUrl>& openedUrls() const { return openedUrls_; }
    const QStringList& selectedFiles() const { return selectedFiles_; }
    void clear();

private:
    friend class Workspace;
    WorkspaceCapture* previous_;
    QList<QUrl> openedUrls_;
    QStringList selectedFiles_;
};

} // namespace platform
