/*
 * Gives a document its file, type, edited state and windows, and drives saving and closing. Edited
 * state comes from the undo stack's clean state plus a flag that updateChangeCount sets and
 * clearChangeCount clears. Saving runs saveDocument or saveDocumentAs into saveToURL, which calls
 * writeToURL, which takes the bytes from the subclass's dataOfType; success takes the URL and
 * clears the edited state. Window controllers are tracked through QPointer; removing the last one
 * closes the document, and canCloseDocument asks before an edited document is lost.
 */
#include "platform/ui/Document.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/AlertWidth.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QUndoStack>

namespace platform {

Document::Document(QObject* parent)
    : QObject(parent)
    , undo_(new QUndoStack(this))
{
    // The undo stack turning clean or dirty is reported as a change of the edited state.
    connect(undo_, &QUndoStack::cleanChanged, this, &Document::documentEditedChanged);
}

Document::~Document()
{
    // QPointer leaves null entries for controllers already deleted; they are skipped.
    for (const auto& controller : controllers_)
        if (controller)
            controller->setDocument(nullptr);
}

void Document::setFileURL(const QUrl& url)
{
    fileURL_ = url;
    emit displayNameChanged();
}

QString Document::displayName() const
{
    // A set name wins over the file's: with file /music/a.m3u and a set name "Mix", the title is
    // "Mix".
    if (!displayName_.isEmpty())
        return displayName_;
    if (fileURL_.isLocalFile())
        return QFileInfo(fileURL_.toLocalFile()).fileName();
    return localized(QStringLiteral("Untitled"));
}

void Document::setDisplayName(const QString& name)
{
    displayName_ = name;
    emit displayNameChanged();
}

bool Document::isDocumentEdited() const
{
    return !undo_->isClean() || forcedEdited_;
}

void Document::updateChangeCount()
{
    // A single flag, not a count: however many calls came before, one clearChangeCount clears it.
    if (forcedEdited_)
        return;
    forcedEdited_ = true;
    emit documentEditedChanged();
}

void Document::clearChangeCount()
{
    // Taken before clearing, so the signal fires only when the document really was edited.
    const bool was = isDocumentEdited();
    forcedEdited_ = false;
    undo_->setClean();
    if (was)
        emit documentEditedChanged();
}

std::expected<QByteArray, Error> Document::dataOfType(const QString&)
{
    // Subclasses that save override this; as it stands, every save fails with this error.
    return std::unexpected(Error::app(localized(QStringLiteral("Couldn't save file"))));
}

std::expected<void, Error> Document::writeToURL(const QUrl& url, const QString& type)
{
    auto data = dataOfType(type);
    if (!data)
        return std::unexpected(data.error());
    const QFileInfo target(url.toLocalFile());
    // Example: saving /music/mix.m3u with reason "Permission denied" gives “mix.m3u” couldn’t be
    // saved in the folder “/music”: Permission denied.
    const auto failed = [&target](const QString& reason) {
        return std::unexpected(Error::app(localized(couldntSaveInFolderText)
                                              .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()), reason)));
    };
    // Written beside the stored file and renamed over it only once complete. Unbuffered,
    // so that a failing write tells its reason here: a buffered one fails inside commit,
    // which loses the reason and may still rename a cut-short file over the stored one.
    QSaveFile file(target.filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    // write may take fewer bytes than asked, so the loop continues from where the last write
    // stopped.
    for (qsizetype written = 0; written < data->size();) {
        const qint64 count = file.write(data->constData() + written, data->size() - written);
        if (count <= 0) {
            // The reason is read before cancelWriting; cancelling means the stored file is not
            // replaced.
            const QString reason = file.errorString();
            file.cancelWriting();
            return failed(reason);
        }
        written += count;
    }
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

bool Document::isWritableType(const QString& type) const
{
    // A type that is not listed counts as not writable, which sends saveDocument to Save As.
    for (const auto& t : DocumentController::shared().documentTypes())
        if (t.name == type)
            return t.writable;
    return false;
}

QList<WindowController*> Document::windowControllers() const
{
    QList<WindowController*> list;
    for (const auto& c : controllers_)
        if (c)
            list.append(c);
    return list;
}

void Document::addWindowController(WindowController* controller)
{
    // Null and duplicate controllers are ignored, so the window never gets the signal connections
    // twice.
    if (!controller || controllers_.contains(controller))
        return;
    controllers_.append(controller);
    controller->setDocument(this);
    // The document owns only controllers that have no parent yet.
    if (!controller->parent())
        controller->setParent(this);
    Window* window = controller->window();
    window->setWindowTitle(displayName());
    // With the window as context, both connections end when the window is destroyed.
    connect(this, &Document::displayNameChanged, window, [this, window] { window->setWindowTitle(displayName()); });
    connect(this, &Document::documentEditedChanged, window, [this, window] {
        window->setDocumentEdited(isDocumentEdited());
    });
}

void Document::removeWindowController(WindowController* controller)
{
    // Null entries left by deleted controllers are pruned too, so the emptiness test counts only
    // live ones.
    controllers_.removeAll(controller);
    controllers_.removeAll(nullptr);
    if (controller)
        controller->setDocument(nullptr);
    // A document lives as long as its windows.
    if (controllers_.isEmpty() && !closing_) {
        closing_ = true;
        emit willClose();
        DocumentController::shared().removeDocument(this);
        if (controller)
            controller->deleteLater();
        deleteLater();
    }
}

void Document::showWindows()
{
    for (WindowController* c : windowControllers())
        c->showWindow(this);
}

Window* Document::windowForSheet() const
{
    const auto list = windowControllers();
    return list.isEmpty() ? nullptr : list.first()->window();
}

std::expected<void, Error> Document::saveToURL(const QUrl& url, const QString& type)
{
    auto written = writeToURL(url, type);
    if (!written)
        return written;
    // Compared before setFileURL changes fileURL_; a new URL drops any set name, so the title
    // becomes the new file's name.
    const bool renamed = url != fileURL_;
    fileType_ = type;
    if (renamed) {
        displayName_.clear();
        setFileURL(url);
    }
    clearChangeCount();
    // Only a successful save goes to the recent documents.
    DocumentController::shared().noteNewRecentDocumentURL(url);
    return {};
}

void Document::saveDocument(std::function<void(bool)> completion)
{
    // Example: an opened mp3 has the read-only Any File type, so saving it always asks where to
    // save a playlist.
    if (fileURL_.isEmpty() || !isWritableType(fileType_)) {
        saveDocumentAs(std::move(completion));
        return;
    }
    auto saved = saveToURL(fileURL_, fileType_);
    // The error is shown here, so the completion hears only false.
    if (!saved)
        presentError(saved.error());
    if (completion)
        completion(saved.has_value());
}

void Document::saveDocumentAs(std::function<void(bool)> completion)
{
    auto* panel = new SavePanel(windowForSheet());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(windowForSheet() ? Qt::WindowModal : Qt::ApplicationModal);
    // Save As always writes the default type, whatever type the document had.
    const QString type = DocumentController::shared().defaultType();
    panel->setNameFilter(localized(QStringLiteral("Playlist (*.m3u)")));
    panel->setDefaultSuffix(QStringLiteral("m3u"));
    // Example: /music/song.mp3 suggests song.m3u in /music; an untitled document suggests
    // "Untitled.m3u".
    if (fileURL_.isLocalFile()) {
        const QFileInfo file(fileURL_.toLocalFile());
        panel->setDirectory(file.absolutePath());
        panel->selectFile(file.completeBaseName() + QStringLiteral(".m3u"));
    }
    else
        panel->selectFile(displayName() + QStringLiteral(".m3u"));
    QPointer<Document> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel, type, completion](int result) {
        // If the document was deleted while the panel was up, the completion is never called.
        if (!self)
            return;
        bool saved = false;
        // Accepted with no selected file counts as not saved.
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty()) {
            auto outcome = self->saveToURL(QUrl::fromLocalFile(panel->selectedFiles().first()), type);
            if (!outcome)
                self->presentError(outcome.error());
            saved = outcome.has_value();
        }
        if (completion)
            completion(saved);
    });
    panel->open();
}

void Document::presentError(const Error& error, const QString& fileName)
{
    DocumentController::shared().presentError(error, windowForSheet(), fileName);
}

void Document::canCloseDocument(std::function<void(bool)> completion)
{
    // An unedited document answers at once, without a dialog.
    if (!isDocumentEdited()) {
        completion(true);
        return;
    }
    auto* box = new QMessageBox(windowForSheet());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("closePrompt"));
    box->setIcon(QMessageBox::Warning);
    box->setText(localized(QStringLiteral("Do you want to save the changes made to the document “%1”?")).arg(displayName()));
    box->setInformativeText(localized(QStringLiteral("Your changes will be lost if you don’t save them.")));
    QPushButton* save = box->addButton(localized(QStringLiteral("Save")), QMessageBox::AcceptRole);
    QPushButton* dontSave = box->addButton(localized(QStringLiteral("Don’t Save")), QMessageBox::DestructiveRole);
    box->addButton(localized(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    box->setWindowModality(windowForSheet() ? Qt::WindowModal : Qt::ApplicationModal);
    fitAlertToTitle(box);
    QPointer<Document> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, save, dontSave, completion] {
        if (!self)
            return;
        QAbstractButton* clicked = box->clickedButton();
        // Save answers with whether the save succeeded; Don’t Save answers true; Cancel or closing
        // the box answers false.
        if (clicked == save)
            self->saveDocument([completion](bool saved) { completion(saved); });
        else
            completion(clicked == dontSave);
    });
    box->open();
}

void Document::close()
{
    // windowControllers() returns a copy, so the loop is unaffected if a close changes
    // controllers_.
    for (WindowController* c : windowControllers())
        c->closeWithoutAsking();
}

void Document::saveDocument(QObject*)
{
    // The menu form passes no completion.
    saveDocument(std::function<void(bool)>());
}

void Document::saveDocumentAs(QObject*)
{
    saveDocumentAs(std::function<void(bool)>());
}

void Document::undo(QObject*)
{
    undo_->undo();
}

void Document::redo(QObject*)
{
    undo_->redo();
}

bool Document::validateMenuItem(QAction* item)
{
    const QByteArray action = responder::actionOf(item);
    // Only undo and redo depend on the stack; every other item stays enabled.
    if (action == "undo")
        return undo_->canUndo();
    if (action == "redo")
        return undo_->canRedo();
    return true;
}

} // namespace platform
