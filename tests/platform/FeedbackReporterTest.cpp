/*
 * Checks that FeedbackReporter builds a mailto: link from a sender's name, address and message
 * plus the parameters its delegate supplies, and hands it to the desktop. Parameters acts as the
 * delegate and counts how often it is asked. readMail takes the link apart the way a mail program
 * would, so the tests compare the exact text a recipient would see. The last test drives the
 * reporter's form with simulated clicks and keys, from opening it to handing the link over, and
 * reads the link that WorkspaceCapture collected.
 */
#include "platform/services/FeedbackReporter.h"
#include "platform/ui/Workspace.h"
#include "tests/support/TestSupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using platform::FeedbackReporter;
using testing_support::runUntil;

namespace {

// A delegate returning three fixed keys. asked lets a test check that one report asks exactly
// once.
class Parameters : public QObject, public platform::FeedbackReporterDelegate {
public:
    QVariantMap feedbackParameters() const override
    {
        ++asked;
        return {{QStringLiteral("identifier"), QStringLiteral("org.audiowendle.AudioWendle")},
                {QStringLiteral("application"), QStringLiteral("Audio Wendle")},
                {QStringLiteral("version"), QStringLiteral("0.1.0")}};
    }
    // mutable because feedbackParameters is const.
    mutable int asked = 0;
};

// The fields of a mailto: link, each decoded once, as a mail program reads them.
struct Mail {
    QString to;
    QMap<QString, QString> fields;
};

// Splits the encoded text rather than the decoded URL. An escaped & or = inside the message then
// cannot split a field, and each value is percent-decoded exactly once.
Mail readMail(const QUrl& url)
{
    Mail mail;
    const QByteArray text = url.toEncoded();
    EXPECT_TRUE(text.startsWith("mailto:")) << text.toStdString();
    const qsizetype query = text.indexOf('?');
    // The recipient is the text between "mailto:", which is 7 characters, and the first '?'.
    mail.to = QUrl::fromPercentEncoding(text.mid(7, query - 7));
    for (const QByteArray& pair : text.mid(query + 1).split('&')) {
        // Splitting at the first '=' keeps any later '=' inside the value.
        const qsizetype equals = pair.indexOf('=');
        mail.fields.insert(QString::fromLatin1(pair.left(equals)), QUrl::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return mail;
}

} // namespace

TEST(FeedbackReporter, TheReportReachesTheMailProgramWithEveryCharacterIntact)
{
    Parameters parameters;
    FeedbackReporter reporter(QStringLiteral("feedback@audiowendle.org"), QStringLiteral("Audio Wendle"));
    reporter.setDelegate(&parameters);
    // The message holds every character with a meaning in a URL query (&, %, =, #, +, ?, quotes),
    // non-ASCII text including a character outside the BMP, and bare \n line ends.
    const QString message = QStringLiteral("Skips & stutters at 50% =\n#2 + \"quotes\" ?x=1 ünïcode 🎵\n");
    const Mail mail = readMail(reporter.mailtoUrl(QStringLiteral("Ann O'Neil"), QStringLiteral("ann@example.org"), message));

    EXPECT_EQ(mail.to, QStringLiteral("feedback@audiowendle.org"));
    // QMap sorts its keys, so exactly body and subject must be present, in that order.
    ASSERT_EQ(mail.fields.keys(), (QStringList{QStringLiteral("body"), QStringLiteral("subject")}));
    EXPECT_EQ(mail.fields[QStringLiteral("subject")], QStringLiteral("Feedback on Audio Wendle"));
    // Each \n becomes \r\n. A blank line and "--" follow the message, then a From line of name and
    // address, then the delegate's parameters sorted by key (application, identifier, version),
    // one per line.
    EXPECT_EQ(mail.fields[QStringLiteral("body")],
              QStringLiteral("Skips & stutters at 50% =\r\n#2 + \"quotes\" ?x=1 ünïcode 🎵\r\n\r\n--\r\n"
                             "From: Ann O'Neil <ann@example.org>\r\n"
                             "application: Audio Wendle\r\nidentifier: org.audiowendle.AudioWendle\r\nversion: 0.1.0"));
    EXPECT_EQ(parameters.asked, 1);
}

TEST(FeedbackReporter, WithoutADelegateOrSenderTheReportHoldsTheMessageAlone)
{
    // The delegate is destroyed at the end of the inner scope. The reporter must then report no
    // delegate rather than call the destroyed one.
    FeedbackReporter reporter(QStringLiteral("feedback@audiowendle.org"), QStringLiteral("Audio Wendle"));
    {
        Parameters gone;
        reporter.setDelegate(&gone);
    }
    EXPECT_EQ(reporter.delegate(), nullptr);
    const Mail mail = readMail(reporter.mailtoUrl({}, {}, QStringLiteral("hello")));
    // Without delegate, name or address, the body is the message, a blank line and "--", with no
    // From line and no trailing line break.
    EXPECT_EQ(mail.fields[QStringLiteral("body")], QStringLiteral("hello\r\n\r\n--"));
}

TEST(FeedbackReporter, TheFormSendsOnlyAMessageAndClosesOnceHandedOver)
{
    Parameters parameters;
    FeedbackReporter reporter(QStringLiteral("feedback@audiowendle.org"), QStringLiteral("Audio Wendle"));
    reporter.setDelegate(&parameters);
    // Collects the URLs the reporter asks the desktop to open, so the test can read them.
    platform::WorkspaceCapture workspace;

    ASSERT_TRUE(reporter.startFeedbackReport());
    QPointer<QDialog> form = reporter.form();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    // A second start succeeds but returns the same form instead of opening another.
    EXPECT_TRUE(reporter.startFeedbackReport());
    EXPECT_EQ(reporter.form(), form.data()) << "one form at a time";

    auto* send = form->findChild<QPushButton*>(QStringLiteral("send"));
    ASSERT_NE(send, nullptr);
    // Send starts disabled, so clicking it hands nothing over.
    EXPECT_FALSE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(workspace.openedUrls().isEmpty());

    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("name")), QStringLiteral("Ann"));
    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("email")), QStringLiteral("ann@example.org"));
    auto* message = form->findChild<QPlainTextEdit*>(QStringLiteral("message"));
    // Whitespace alone leaves Send disabled.
    QTest::keyClicks(message, QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled()) << "blanks are no message";
    QTest::keyClicks(message, QStringLiteral("Lovely & quiet"));
    ASSERT_TRUE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);

    ASSERT_EQ(workspace.openedUrls().size(), 1);
    const Mail mail = readMail(workspace.openedUrls().first());
    // The typed name and address appear in the From line after the message.
    EXPECT_TRUE(mail.fields[QStringLiteral("body")].startsWith(QStringLiteral("Lovely & quiet\r\n\r\n--\r\nFrom: Ann <ann@example.org>\r\n")));
    EXPECT_TRUE(mail.fields[QStringLiteral("body")].endsWith(QStringLiteral("version: 0.1.0")));
    // The form is deleted after the handover and not at once, so runUntil waits for the QPointer
    // to clear; reporter.form() is then null.
    EXPECT_TRUE(runUntil([&] { return form.isNull(); }));
    EXPECT_EQ(reporter.form(), nullptr);
}
