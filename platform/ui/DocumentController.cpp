/*
 * Keeps the program's single registry of open documents, held through QPointer so deleted ones
 * drop out. openDocuments queues files and openNextBatch opens them through openURL a batch per
 * event-loop turn, gathering failures that presentOpenFailures reports in one alert at the end.
 * openURL reuses a document already open for the same path, otherwise builds one with the factory,
 * reads it and registers it. Recent documents live in the user defaults as a list of URL strings,
 * newest first. Errors go through showAlert, as a window-modal sheet on a window or an
 * application-modal alert kept above windows that open later.
 */
#include "platform/ui/DocumentController.h"

#include "platform/ui/Application.h"
#include "platform/ui/AlertWidth.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Document.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace platform {

namespace {
// Key under which the folder of the last files chosen in the open panel is stored.
const QString lastOpenFolderKey = QStringLiteral("NSNavLastRootDirectory");

// An alert of no window's (a file that could not be opened, at launch say) stays in front of
// the windows shown or activated while it is up, as the alert that asks to be answered first:
// the window manager puts each new window on top, and the alert, under a document window
// opened just after, went unseen. Other alerts are left alone, or two would take turns.
class AboveLaterWindows : public QObject {
public:
    // Parented to the alert, so it is destroyed with it, and the application-wide filter goes too.
    explicit AboveLaterWindows(QWidget* alert) : QObject(alert), alert_(alert) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every event passes on untouched; the filter only watches shows and activations of
        // widgets.
        if ((event->type() != QEvent::Show && event->type() != QEvent::WindowActivate) || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        // Skipped: the alert itself, child widgets, popups and tooltips (neither Window nor
        // Dialog), and every other message box.
        if (widget == alert_ || !widget->isWindow() || (type != Qt::Window && type != Qt::Dialog)
            || qobject_cast<QMessageBox*>(widget))
            return false;
        // Once the other window is up and active: before, it would cover the alert again.
        QMetaObject::invokeMethod(alert_, [alert = alert_] {
            alert->raise();
            alert->activateWindow();
        }, Qt::QueuedConnection);
        return false;
    }

private:
    QWidget* alert_;
};

// What an alert says of an error: the recovery suggestion, where the program's errors keep
// their text, else the description.
QString textOf(const Error& error)
{
    return error.recoverySuggestion().isEmpty() ? error.localizedDescription() : error.recoverySuggestion();
}

QString nameOf(const QUrl& url)
{
    // Local files show as native paths, other URLs as their display string.
    return QDir::toNativeSeparators(url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
}
} // namespace

DocumentController::DocumentController()
{
    // Order matters: typeForURL takes the first match, and Any File, with no extensions, matches
    // everything, so it must stay last.
    types_ = {
        {playlistTypeName, {QStringLiteral("m3u")}, true},
        {anyFileTypeName, {}, false},
    };
}

DocumentController& DocumentController::shared()
{
    // Built on first use and never destroyed.
    static DocumentController* instance = new DocumentController;
    return *instance;
}

QString DocumentController::typeForURL(const QUrl& url) const
{
    // Example: "Mix.M3U" gives "m3u", the playlist type; "song.mp3" falls to Any File.
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    for (const auto& type : types_)
        if (type.extensions.isEmpty() || type.extensions.contains(extension))
            return type.name;
    return anyFileTypeName;
}

QList<Document*> DocumentController::documents() const
{
    QList<Document*> list;
    for (const auto& d : documents_)
        if (d)
            list.append(d);
    return list;
}

Document* DocumentController::documentForURL(const QUrl& url) const
{
    // Compared as absolute paths, so a relative path finds the document opened under its absolute
    // one.
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    for (Document* d : documents())
        if (d->fileURL().isLocalFile() && QFileInfo(d->fileURL().toLocalFile()).absoluteFilePath() == path)
            return d;
    return nullptr;
}

void DocumentController::addDocument(Document* document)
{
    // Entries of deleted documents are pruned on each change.
    documents_.removeAll(nullptr);
    if (document && !documents_.contains(document)) {
        documents_.append(document);
        emit documentsChanged();
    }
}

void DocumentController::removeDocument(Document* document)
{
    documents_.removeAll(nullptr);
    // removeAll returns how many it removed, so the signal fires only when the document was
    // listed.
    if (documents_.removeAll(document))
        emit documentsChanged();
}

void DocumentController::openDocument(QObject*)
{
    // One panel at a time: a visible one is brought forward instead of opening a second.
    if (panel_ && panel_->isVisible()) {
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    auto* panel = new OpenPanel;
    panel_ = panel;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(localized(QStringLiteral("Open")));
    panel->setNameFilters({localized(QStringLiteral("Audio files and playlists (*.m3u *.M3U *.mp3 *.m4a *.aac *.flac *.ogg *.oga *.opus *.wav *.aif *.aiff *.wma *.ape *.mka *.mp4)")),
                           localized(QStringLiteral("All files (*)"))});
    const QString lastFolder = UserDefaults::standard().stringForKey(lastOpenFolderKey);
    // The remembered folder is used only while it still exists; otherwise the user's music folder.
    panel->setDirectory(!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()
                            ? lastFolder
                            : QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    // Cancelled with no window left, the program would run on with no way back to it.
    connect(panel, &QFileDialog::rejected, this, [this] {
        // Queued so the check runs after the panel has closed; file dialogs do not count as a
        // window left.
        QMetaObject::invokeMethod(this, [this] {
            if (!documents().isEmpty())
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !qobject_cast<QFileDialog*>(w))
                    return;
            Application::shared().terminate();
        }, Qt::QueuedConnection);
    });
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (!files.isEmpty())
            UserDefaults::standard().setString(lastOpenFolderKey, QFileInfo(files.first()).absolutePath());
        QList<QUrl> urls;
        for (const QString& f : files)
            urls.append(QUrl::fromLocalFile(f));
        openDocuments(urls);
    });
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void DocumentController::openDocuments(const QList<QUrl>& urls)
{
    // While a batch chain runs, new files just join the queue and are opened by it.
    pendingOpens_ += urls;
    if (!openingBatch_)
        openNextBatch();
}

void DocumentController::openNextBatch()
{
    openingBatch_ = true;
    QElapsedTimer elapsed;
    elapsed.start();
    // At least one file per batch, at most openBatchSize, stopping at openBatchMs. Example: at 20
    // ms a file, files start at 0, 20 and 40 ms; at 60 ms the batch ends with 3 opened.
    for (int opened = 0; !pendingOpens_.isEmpty() && opened < openBatchSize && (opened == 0 || elapsed.elapsed() < openBatchMs);
         ++opened) {
        const QUrl url = pendingOpens_.takeFirst();
        auto result = openURL(url, true);
        if (result)
            continue;
        // Only the first namedFailureCount failures are kept; all are counted.
        if (openFailures_.size() < namedFailureCount)
            openFailures_.append({url, result.error()});
        ++openFailureCount_;
    }
    if (!pendingOpens_.isEmpty()) {
        // A zero timer lets other events run between batches; openingBatch_ stays true meanwhile.
        QTimer::singleShot(0, this, &DocumentController::openNextBatch);
        return;
    }
    openingBatch_ = false;
    presentOpenFailures();
}

void DocumentController::presentOpenFailures()
{
    // Example: 7 failures give "7 files couldn’t be opened." over 5 named lines and "and 2 more".
    if (openFailureCount_ == 1) {
        // The error as it is, with the file it concerns.
        showAlert(textOf(openFailures_.first().second), nameOf(openFailures_.first().first), nullptr);
    } else if (openFailureCount_ > 1) {
        QStringList lines;
        for (const auto& [url, error] : std::as_const(openFailures_))
            lines << QStringLiteral("“%1”: %2").arg(nameOf(url), textOf(error));
        if (openFailureCount_ > openFailures_.size())
            lines << localized(moreFailuresText).arg(openFailureCount_ - openFailures_.size());
        showAlert(localized(filesNotOpenedText).arg(openFailureCount_), lines.join(u'\n'), nullptr);
    }
    // Cleared so the next run of opens reports only its own failures.
    openFailures_.clear();
    openFailureCount_ = 0;
}

void DocumentController::newDocument(QObject*)
{
    // Without a factory no document can be made, and the action does nothing.
    if (!factory_)
        return;
    Document* document = factory_();
    document->setFileType(defaultType());
    addDocument(document);
    document->makeWindowControllers();
}

void DocumentController::openDocumentWithContentsOfURL(const QUrl& url, bool display, OpenCompletion completion)
{
    auto opened = openURL(url, display);
    if (!opened)
        presentError(opened.error(), nullptr, nameOf(url));
    if (completion)
        completion(opened ? opened->document : nullptr, opened && opened->alreadyOpen, opened ? nullptr : &opened.error());
}

std::expected<DocumentController::Opened, Error> DocumentController::openURL(const QUrl& url, bool display)
{
    // A document already open is not read again; it is only shown when display is asked.
    if (Document* open = documentForURL(url)) {
        if (display)
            open->showWindows();
        return Opened{open, true};
    }
    if (!factory_)
        return std::unexpected(Error::app(localized(QStringLiteral("Couldn't open file"))));
    const QUrl absolute = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
    // Held by unique_ptr until the read succeeds, so a failed read deletes the document before it
    // is registered.
    std::unique_ptr<Document> document(factory_());
    const QString type = typeForURL(absolute);
    document->setFileURL(absolute);
    document->setFileType(type);
    auto read = document->readFromURL(absolute, type);
    if (!read)
        return std::unexpected(read.error());
    Document* opened = document.release();
    addDocument(opened);
    noteNewRecentDocumentURL(absolute);
    // Without display, the document is opened and registered but gets no windows.
    if (display)
        opened->makeWindowControllers();
    return Opened{opened, false};
}

QList<QUrl> DocumentController::recentDocumentURLs() const
{
    QList<QUrl> urls;
    const QVariant stored = UserDefaults::standard().object(recentDocumentsKey);
    // Another program may have stored any number: only the first few are ever shown.
    for (const QVariant& v : stored.toList()) {
        const QUrl url(v.toString());
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
        // Reading stops at maximumRecentDocumentCount entries; invalid and non-local ones are
        // skipped.
        if (urls.size() == maximumRecentDocumentCount)
            break;
    }
    return urls;
}

void DocumentController::noteNewRecentDocumentURL(const QUrl& url)
{
    QList<QUrl> urls = recentDocumentURLs();
    // Example: with [b, a, c], noting a gives [a, b, c]; an eleventh URL pushes the oldest out.
    urls.removeAll(url);
    urls.prepend(url);
    while (urls.size() > maximumRecentDocumentCount)
        urls.removeLast();
    QVariantList stored;
    for (const QUrl& u : urls)
        stored.append(u.toString());
    UserDefaults::standard().setValue(recentDocumentsKey, stored);
    emit recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments(QObject*)
{
    UserDefaults::standard().removeObject(recentDocumentsKey);
    emit recentDocumentsChanged();
}

bool DocumentController::validateMenuItem(QAction* item)
{
    if (responder::actionOf(item) == "clearRecentDocuments")
        return !recentDocumentURLs().isEmpty();
    return true;
}

void DocumentController::presentError(const Error& error, QWidget* window, const QString& fileName)
{
    showAlert(textOf(error), fileName, window);
}

void DocumentController::showAlert(const QString& text, const QString& details, QWidget* window)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("errorAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    // An empty text is replaced by a generic message, so the alert never shows blank.
    box->setText(text.isEmpty() ? localized(QStringLiteral("The operation couldn’t be completed.")) : text);
    box->setInformativeText(details);
    // File names show as written: a name is no markup, and no link.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Only alerts with no window are kept above later windows; sheets stay with their window.
    if (!window)
        new AboveLaterWindows(box);
    fitAlertToTitle(box);
    box->open();
}

namespace {
// One document after another; any refusal stops the review.
void reviewFrom(QList<QPointer<Document>> edited, int index, std::function<void(bool)> completion)
{
    // Documents deleted during the review are skipped.
    while (index < edited.size() && !edited[index])
        ++index;
    if (index >= edited.size()) {
        completion(true);
        return;
    }
    Document* document = edited[index];
    // Each prompt answers later, so the next document is asked from inside the completion, not
    // from a loop.
    document->canCloseDocument([edited, index, completion](bool ok) {
        if (ok)
            reviewFrom(edited, index + 1, completion);
        else
            completion(false);
    });
}
} // namespace

void DocumentController::reviewUnsavedDocuments(std::function<void(bool)> completion)
{
    QList<QPointer<Document>> edited;
    // The edited documents are taken once, at the start; documents edited during the review are
    // not asked.
    for (Document* d : documents())
        if (d->isDocumentEdited())
            edited.append(d);
    reviewFrom(edited, 0, std::move(completion));
}

} // namespace platform
