#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <expected>
#include <functional>

class QAction;
class QUndoStack;

namespace platform {

class Window;
class WindowController;

// A document of the document architecture: a file, its type, its windows and an undo
// manager. Subclasses read and write the file's contents; saving writes beside the
// stored file and renames over it, so a failed save leaves the stored file as it was.
class Document : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(bool documentEdited READ isDocumentEdited NOTIFY documentEditedChanged)
public:
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    QUrl fileURL() const { return fileURL_; }
    void setFileURL(const QUrl& url);
    QString fileType() const { return fileType_; }
    void setFileType(const QString& type) { fileType_ = type; }

    // The file's name, or a name set by the document, or "Untitled".
    QString displayName() const;
    void setDisplayName(const QString& name);

    QUndoStack* undoManager() const { return undo_; }
    bool isDocumentEdited() const;
    void updateChangeCount(); // marks the document edited
    void clearChangeCount();  // marks it saved

    // Hooks for subclasses.
    virtual std::expected<void, Error> readFromURL(const QUrl& url, const QString& type) = 0;
    virtual std::expected<QByteArray, Error> dataOfType(const QString& type);
    // Writes the data of the type safely to the URL. A failure names the file, its folder
    // and the reason.
    virtual std::expected<void, Error> writeToURL(const QUrl& url, const QString& type);
    static inline const QString couldntSaveInFolderText = QStringLiteral("“%1” couldn’t be saved in the folder “%2”: %3");
    virtual void makeWindowControllers() {}

    QList<WindowController*> windowControllers() const;
    void addWindowController(WindowController* controller);
    virtual void removeWindowController(WindowController* controller);
    void showWindows();
    // The first window controller's window: where sheets of this document go.
    Window* windowForSheet() const;

    // Saves to the file (asking where with a save panel when it has none); the completion
    // hears whether it was saved.
    void saveDocument(std::function<void(bool saved)> completion = {});
    void saveDocumentAs(std::function<void(bool saved)> completion = {});
    // Saves to the URL as the type; the document takes the URL on success.
    std::expected<void, Error> saveToURL(const QUrl& url, const QString& type);
    // Shows the error as a sheet on the document's window.
    void presentError(const Error& error, const QString& fileName = {});

    // Closes the windows and the document; asks first to save an edited document. The
    // completion hears whether it closed.
    void canCloseDocument(std::function<void(bool shouldClose)> completion);
    // Closes the windows and the document at once, edited or not: asking first is
    // canCloseDocument's.
    void close();

    // Menu actions.
    Q_INVOKABLE void saveDocument(QObject* sender);
    Q_INVOKABLE void saveDocumentAs(QObject* sender);
    Q_INVOKABLE void undo(QObject* sender);
    Q_INVOKABLE void redo(QObject* sender);
    Q_INVOKABLE bool validateMenuItem(QAction* item);

    // Types the document can be written as; the document controller's writable types.
    virtual bool isWritableType(const QString& type) const;

signals:
    void displayNameChanged();
    void documentEditedChanged();
    void willClose();

private:
    QUrl fileURL_;
    QString fileType_;
    QString displayName_;
    QUndoStack* undo_;
    QList<QPointer<WindowController>> controllers_;
    bool closing_ = false;
    bool forcedEdited_ = false;
};

} // namespace platform
