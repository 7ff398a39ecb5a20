#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include "platform/ui/OpenPanel.h"
#include <QUrl>
#include <expected>
#include <functional>
#include <utility>

class QAction;
class QWidget;

namespace platform {

class Document;
class OpenPanel;

// The one document controller: the open documents, their types by extension, the open
// panel, recent documents and the presentation of errors.
class DocumentController : public QObject {
    Q_OBJECT
public:
    static DocumentController& shared();

    struct DocumentType {
        QString name;
        QStringList extensions; // lower case; empty matches every file
        bool writable;
    };
    // The playlist type and the read-only type of every other file.
    static inline const QString playlistTypeName = QStringLiteral("M3U Playlist");
    static inline const QString anyFileTypeName = QStringLiteral("Any File");
    const QList<DocumentType>& documentTypes() const { return types_; }
    QString typeForURL(const QUrl& url) const;
    QString defaultType() const { return playlistTypeName; }

    // How new documents are made (the program's document class).
    using DocumentFactory = std::function<Document*()>;
    void setDocumentFactory(DocumentFactory factory) { factory_ = std::move(factory); }

    QList<Document*> documents() const;
    Document* documentForURL(const QUrl& url) const;
    void addDocument(Document* document);
    void removeDocument(Document* document);

    // Actions of the menu and of windows.
    Q_INVOKABLE void openDocument(QObject* sender = nullptr);
    Q_INVOKABLE void newDocument(QObject* sender = nullptr);
    Q_INVOKABLE void clearRecentDocuments(QObject* sender = nullptr);
    Q_INVOKABLE bool validateMenuItem(QAction* item);

    // Opens the file (or brings its open document to the front); the completion hears
    // the document, whether it was open already, or the error, which has been presented.
    using OpenCompletion = std::function<void(Document* document, bool alreadyOpen, const Error* error)>;
    void openDocumentWithContentsOfURL(const QUrl& url, bool display, OpenCompletion completion = {});
    // Opens the files in turn, a batch at a time on the event loop (the first batch at once),
    // so that thousands of them keep the program responsive. The files that could not be
    // opened are told in one alert once no file is left to open.
    void openDocuments(const QList<QUrl>& urls);
    static constexpr int openBatchSize = 16;
    static constexpr int openBatchMs = 50;
    // Failures an alert names; the rest it counts.
    static constexpr int namedFailureCount = 5;
    static inline const QString filesNotOpenedText = QStringLiteral("%1 files couldn’t be opened.");
    static inline const QString moreFailuresText = QStringLiteral("and %1 more");
    // Files still waiting to open.
    qsizetype pendingOpenCount() const { return pendingOpens_.size(); }

    // The open panel last run (a real window among the application's windows).
    OpenPanel* openPanel() const { return panel_; }

    // Recent documents, newest first, kept in the user defaults.
    static inline const QString recentDocumentsKey = QStringLiteral("recentDocumentURLs");
    static constexpr int maximumRecentDocumentCount = 10;
    QList<QUrl> recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const QUrl& url);

    // A sheet on the window, or an alert on its own without one; the recovery suggestion
    // is the text, the file it concerns (if any) follows it.
    void presentError(const Error& error, QWidget* window = nullptr, const QString& fileName = {});

    // Asks every edited document to save or not; the completion hears whether all agreed.
    void reviewUnsavedDocuments(std::function<void(bool mayQuit)> completion);

signals:
    void documentsChanged();
    void recentDocumentsChanged();

private:
    DocumentController();
    struct Opened {
        Document* document;
        bool alreadyOpen;
    };
    std::expected<Opened, Error> openURL(const QUrl& url, bool display);
    void openNextBatch();
    void presentOpenFailures();
    void showAlert(const QString& text, const QString& details, QWidget* window);

    QList<DocumentType> types_;
    DocumentFactory factory_;
    QList<QPointer<Document>> documents_;
    QPointer<OpenPanel> panel_;
    QList<QUrl> pendingOpens_;
    bool openingBatch_ = false;
    // The first failures of the files being opened, and how many failed in all.
    QList<std::pair<QUrl, Error>> openFailures_;
    qsizetype openFailureCount_ = 0;
};

} // namespace platform
