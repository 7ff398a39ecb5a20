/*
 * Offers ways of handing local files to other desktop programs. sharingServicesForItems builds an
 * email service when the xdg-email program is found on the path, and a clipboard copy service when
 * a GUI application runs, in that menu order. Each service checks its items again in perform,
 * because perform takes any list. Failures all go through reportFailure, which posts to the main
 * queue and calls the delegate only if both service and delegate still exist then.
 */
#include "platform/ui/SharingService.h"

#include "platform/foundation/Localization.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

namespace platform {

namespace {

// An empty list counts as not all local files, so no service ever offers to share nothing.
bool allLocalFiles(const QList<QUrl>& items)
{
    return !items.isEmpty() && std::ranges::all_of(items, [](const QUrl& url) { return url.isLocalFile(); });
}

class EmailService final : public SharingService {
public:
    EmailService(QString program, QObject* parent)
        : SharingService(localized("Email"), QIcon::fromTheme(QStringLiteral("mail-send")), parent),
          program_(std::move(program))
    {
    }

    void perform(const QList<QUrl>& items) override
    {
        if (!allLocalFiles(items)) {
            reportFailure(items, Error::app(localized("Only files can be sent by email.")));
            return;
        }
        // Each file adds its own pair, e.g. two files give "--attach /a --attach /b".
        QStringList arguments;
        for (const QUrl& url : items)
            arguments << QStringLiteral("--attach") << url.toLocalFile();

        // The mail program may run as long as the person writes; the process lives on its
        // own and goes when it ends, whatever became of the menu that started it.
        auto* process = new QProcess;
        process->setProgram(program_);
        process->setArguments(arguments);
        // The mail program reads nothing from this process's input, and its output goes straight
        // to this process's output.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // The service may be deleted before the mail program ends; the callbacks then skip the
        // report but still delete the process.
        QPointer<EmailService> self(this);
        // Only a failed start deletes here, because finished never follows it; after other errors,
        // such as a crash, finished comes and deletes the process there.
        QObject::connect(process, &QProcess::errorOccurred, process, [self, process, items](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            if (self)
                self->reportFailure(items, Error::app(localized("The email program could not be started.")));
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::finished, process,
                         [self, process, items](int exitCode, QProcess::ExitStatus status) {
                             // A crash is reported as such whatever its code; a normal exit with a
                             // non-zero code reports that code, e.g. exit 2 gives "(exit status
                             // 2)".
                             if (self && status != QProcess::NormalExit)
                                 self->reportFailure(items, Error::app(localized("The email program stopped unexpectedly.")));
                             else if (self && exitCode != 0)
                                 self->reportFailure(
                                     items, Error::app(localized("The email program failed (exit status %1).").arg(exitCode)));
                             process->deleteLater();
                         });
        process->start();
    }

private:
    QString program_;
};

class CopyService final : public SharingService {
public:
    explicit CopyService(QObject* parent)
        : SharingService(localized("Copy"), QIcon::fromTheme(QStringLiteral("edit-copy")), parent)
    {
    }

    void perform(const QList<QUrl>& items) override
    {
        if (!allLocalFiles(items)) {
            reportFailure(items, Error::app(localized("Only files can be copied.")));
            return;
        }
        // The clipboard needs a QGuiApplication; a plain core application has none.
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app || !QGuiApplication::clipboard()) {
            reportFailure(items, Error::app(localized("The clipboard is not available.")));
            return;
        }
        QStringList paths;
        QByteArray gnomeList = "copy";
        for (const QUrl& url : items) {
            paths << url.toLocalFile();
            gnomeList += '\n' + url.toEncoded();
        }
        auto* data = new QMimeData;
        data->setUrls(items);
        data->setText(paths.join(u'\n'));
        // GNOME's file managers paste files only from their own list.
        data->setData(QStringLiteral("x-special/gnome-copied-files"), gnomeList);
        // The clipboard takes ownership of the data.
        QGuiApplication::clipboard()->setMimeData(data);
    }
};

} // namespace

SharingService::SharingService(QString title, QIcon image, QObject* parent)
    : QObject(parent), title_(std::move(title)), image_(std::move(image))
{
}

QList<SharingService*> SharingService::sharingServicesForItems(const QList<QUrl>& items, QObject* parent)
{
    QList<SharingService*> services;
    if (!allLocalFiles(items))
        return services;
    if (const QString program = QStandardPaths::findExecutable(emailProgram); !program.isEmpty())
        services << makeEmail(program, parent);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        services << makeCopy(parent);
    return services;
}

SharingService* SharingService::makeEmail(const QString& program, QObject* parent)
{
    return new EmailService(program, parent);
}

SharingService* SharingService::makeCopy(QObject* parent)
{
    return new CopyService(parent);
}

void SharingService::reportFailure(const QList<QUrl>& items, const Error& error)
{
    QPointer<SharingService> self(this);
    // Posting means the delegate hears of the failure only after perform has returned, even when
    // perform fails at once.
    mainQueue::async([self, items, error] {
        if (self && self->delegate_)
            self->delegate_->sharingServiceDidFailToShareItems(self, items, error);
    });
}

} // namespace platform
