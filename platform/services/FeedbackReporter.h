#pragma once

#include "platform/foundation/MainQueue.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace platform {

// Supplies what every report carries besides the user's words.
class FeedbackReporterDelegate {
public:
    virtual ~FeedbackReporterDelegate() = default;
    // Names and values added to the report, asked afresh for each one.
    virtual QVariantMap feedbackParameters() const = 0;
};

// Lets the user write to the program's makers: a small form (name, email, message) whose
// report, with the delegate's parameters, goes to the user's mail program as a mailto:
// link through the workspace. Nothing is sent by the program itself. Main thread.
class FeedbackReporter : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultRecipient = QStringLiteral("feedback@audiowendle.org");

    // The program's reporter, made on first use, writing to the default recipient under the
    // main bundle's CFBundleName. None without an application object.
    static FeedbackReporter* shared();

    explicit FeedbackReporter(QString recipient, QString applicationName, QObject* parent = nullptr);
    ~FeedbackReporter() override;

    void setDelegate(WeakDelegate<FeedbackReporterDelegate> delegate) { delegate_ = delegate; }
    FeedbackReporterDelegate* delegate() const { return delegate_.get(); }

    // Shows the form, or brings the one already open to the front. Answers whether a form is
    // on screen.
    bool startFeedbackReport();
    // The open form, if any (tests fill it in).
    QDialog* form() const { return form_; }

    // The mail for a report: to the recipient, a subject naming the program, and a body of
    // the message, the sender and the parameters, every part percent-encoded.
    QUrl mailtoUrl(const QString& name, const QString& email, const QString& message) const;
    // Hands the report to the mail program; false when none could be started.
    bool sendReport(const QString& name, const QString& email, const QString& message);

private:
    QString recipient_;
    QString applicationName_;
    WeakDelegate<FeedbackReporterDelegate> delegate_;
    QPointer<QDialog> form_;
};

} // namespace platform
