/*
 * Builds feedback reports as mailto: links and hands them to the desktop's mail program through
 * the workspace, behind a small form the user fills in. shared() makes one reporter per
 * application object, parented to it. startFeedbackReport() builds the form once and keeps it in a
 * guarded pointer, so a second call only brings it forward. Pressing Send calls sendReport(),
 * which turns the fields and the delegate's parameters into a link with mailtoUrl(). The form
 * closes only when a mail program could be started.
 */
#include "platform/services/FeedbackReporter.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/AlertWidth.h"
#include "platform/ui/Workspace.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform {

namespace {

// Everything but the unreserved characters is escaped, so no text can end a field early.
QByteArray encoded(const QString& text)
{
    // No character is left out of the escaping, so '&', '=', '#' and spaces cannot start another
    // query field; for example "a&b" becomes "a%26b".
    return QUrl::toPercentEncoding(text);
}

// A value that cannot become text is reported by its type name, so the parameter still shows up in
// the report instead of being dropped.
QString parameterText(const QVariant& value)
{
    return value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
}

} // namespace

FeedbackReporter* FeedbackReporter::shared()
{
    // The QPointer clears itself when the application object deletes the reporter, so a later call
    // under a new application object makes a fresh reporter. With no application object at all,
    // the answer is null.
    static QPointer<FeedbackReporter> reporter;
    if (!reporter && QCoreApplication::instance()) {
        reporter = new FeedbackReporter(
            defaultRecipient, Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString(),
            QCoreApplication::instance());
    }
    return reporter;
}

FeedbackReporter::FeedbackReporter(QString recipient, QString applicationName, QObject* parent)
    : QObject(parent), recipient_(std::move(recipient)), applicationName_(std::move(applicationName))
{
}

FeedbackReporter::~FeedbackReporter()
{
    // The dialog has no parent, so the reporter deletes it itself. data() is null once the form
    // has closed, because WA_DeleteOnClose deleted it and the QPointer cleared.
    delete form_.data();
}

QUrl FeedbackReporter::mailtoUrl(const QString& name, const QString& email, const QString& message) const
{
    // The body is the message, a blank line and a "--" separator. A "From:" line follows only when
    // a name or address was given. Then comes each delegate parameter as "key: value", in the
    // map's key order.
    QStringList lines{message.trimmed(), QString(), QStringLiteral("--")};
    const QString sender = name.trimmed();
    const QString address = email.trimmed();
    if (!sender.isEmpty() || !address.isEmpty()) {
        QString from = sender;
        if (!address.isEmpty())
            from += (from.isEmpty() ? QString() : QStringLiteral(" ")) + u'<' + address + u'>';
        lines << QStringLiteral("From: ") + from;
    }
    if (FeedbackReporterDelegate* delegate = delegate_.get()) {
        const QVariantMap parameters = delegate->feedbackParameters();
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            lines << it.key() + QStringLiteral(": ") + parameterText(it.value());
    }
    // Mail wants its line breaks as CR LF.
    QString body = lines.join(u'\n');
    // Every ending is first brought to LF (CR LF and a lone CR alike), and only then does each LF
    // become CR LF. A pasted message with mixed endings therefore never ends up with CR CR LF.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').replace(u'\n', QStringLiteral("\r\n"));
    const QString subject = localized("Feedback on %1").arg(applicationName_);
    // The recipient keeps '@' unescaped, since it separates the mailbox from its domain. In
    // StrictMode, anything malformed is rejected instead of being repaired.
    const QByteArray link = "mailto:" + QUrl::toPercentEncoding(recipient_, "@") + "?subject=" + encoded(subject) +
                            "&body=" + encoded(body);
    return QUrl::fromEncoded(link, QUrl::StrictMode);
}

bool FeedbackReporter::sendReport(const QString& name, const QString& email, const QString& message)
{
    // The form uses this answer to decide whether it may close.
    return Workspace::shared().openUrl(mailtoUrl(name, email, message));
}

bool FeedbackReporter::startFeedbackReport()
{
    // Reusing the open form keeps whatever the user has already typed in it.
    if (form_) {
        form_->show();
        form_->raise();
        form_->activateWindow();
        return true;
    }
    // A top-level window that deletes itself on close. That deletion clears form_, so the next
    // call builds a new form.
    auto* form = new QDialog;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setObjectName(QStringLiteral("feedbackForm"));
    form->setWindowTitle(localized("Send Feedback"));

    auto* intro = new QLabel(
        localized("Tell the makers of %1 what you think. Your mail program opens with the report, so you can read it before you send it.")
            .arg(applicationName_));
    intro->setWordWrap(true);
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("name"));
    auto* email = new QLineEdit;
    email->setObjectName(QStringLiteral("email"));
    auto* message = new QPlainTextEdit;
    message->setObjectName(QStringLiteral("message"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* send = buttons->addButton(localized("Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("send"));
    // Send stays off until the message holds more than whitespace. The textChanged handler below
    // keeps the button in step with the text.
    send->setEnabled(false);

    auto* fields = new QFormLayout;
    fields->addRow(localized("Name:"), name);
    fields->addRow(localized("Email:"), email);
    fields->addRow(localized("Message:"), message);
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    connect(message, &QPlainTextEdit::textChanged, send,
            [send, message] { send->setEnabled(!message->toPlainText().trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::rejected, form, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, form, [this, form, name, email, message] {
        if (message->toPlainText().trimmed().isEmpty())
            return;
        // On success, accept() closes the dialog, and WA_DeleteOnClose then frees it.
        if (sendReport(name->text(), email->text(), message->toPlainText())) {
            form->accept();
            return;
        }
        // The form stays open with everything typed in it.
        QMessageBox box(QMessageBox::Warning, localized("Send Feedback"), localized("No mail program could be started."),
                        QMessageBox::Ok, form);
        fitAlertToTitle(&box);
        // exec() waits in a nested loop until the alert is dismissed. The box, parented to the
        // form, is destroyed when the slot returns.
        box.exec();
    });
    // form_ is set only once the dialog is fully wired. It stays set until the dialog deletes
    // itself.
    form_ = form;
    form->show();
    return true;
}

} // namespace platform
