/*
 * Checks which sharing services are offered for a list of items and what each one does when
 * performed. Tests write small shell scripts into temporary folders and point PATH or the email
 * service at them, then read back what the script recorded. Recorder acts as the delegate and
 * collects every failure the service reports. Email and failure reports arrive later, so tests
 * pump the event loop with runUntil or runFor before checking. The copy service is checked through
 * the application clipboard.
 */
#include "platform/ui/SharingService.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using platform::SharingService;

namespace {

// Records what the service reports.
class Recorder : public QObject, public platform::SharingServiceDelegate {
public:
    // Only the items of the latest failure are kept, but every error is appended, so a test can
    // wait for a count of reports and still compare the items of the last one.
    void sharingServiceDidFailToShareItems(SharingService*, const QList<QUrl>& items, const platform::Error& error) override
    {
        failedItems = items;
        errors.append(error);
    }
    QList<QUrl> failedItems;
    QList<platform::Error> errors;
};

// A stand-in for xdg-email: a script with the given body.
QString writeProgram(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The shebang line lets the file run directly as a program, with the given body as its script.
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Owner read, write and execute bits are enough for this process to start the script; without
    // the execute bit, starting it fails.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList titles(const QList<SharingService*>& services)
{
    QStringList list;
    for (auto* service : services)
        list << service->title();
    return list;
}

// Sets PATH for one scope and puts the saved value back on destruction, so a lookup of a program
// by name sees only the given folder.
class ScopedPath {
public:
    explicit ScopedPath(const QString& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

TEST(SharingService, OffersEmailOnlyWhenTheCommandExistsAndCopyForFiles)
{
    QTemporaryDir withEmail;
    QTemporaryDir withoutEmail;
    // Only withEmail holds a program under the service's email program name; withoutEmail stays
    // empty, so the lookup fails there.
    writeProgram(withEmail, SharingService::emailProgram, "exit 0");
    QObject owner;
    const QList<QUrl> files{QUrl::fromLocalFile(testing_support::fixture("media-tagged.mp3"))};
    {
        ScopedPath path(withEmail.path());
        const auto services = SharingService::sharingServicesForItems(files, &owner);
        ASSERT_EQ(services.size(), 2);
        EXPECT_EQ(services[0]->parent(), &owner);
        EXPECT_FALSE(services[0]->title().isEmpty());
        EXPECT_NE(services[0]->title(), services[1]->title());
    }
    {
        ScopedPath path(withoutEmail.path());
        const auto services = SharingService::sharingServicesForItems(files, &owner);
        ASSERT_EQ(services.size(), 1);
        // The one service left has the same title as a freshly made copy service.
        EXPECT_EQ(titles(services), QStringList{SharingService::makeCopy(&owner)->title()});
    }
    // An empty list and a list holding a URL that is not a local file both get no service at all,
    // not even copy.
    EXPECT_TRUE(SharingService::sharingServicesForItems({}, &owner).isEmpty());
    EXPECT_TRUE(SharingService::sharingServicesForItems({QUrl("https://example.org/a.mp3")}, &owner).isEmpty());
}

TEST(SharingService, EmailHandsEachFileToTheCommandAsItsOwnArgument)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("arguments");
    // The script writes each argument on its own line into record; quoting "$@" keeps every
    // argument whole, whatever characters it holds.
    const QString program =
        writeProgram(dir, "mailer", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() + "'");
    // Names a shell would split, expand or run.
    const QString odd = dir.filePath("a song; $(touch pwned) `x` *.mp3");
    ASSERT_TRUE(QFile::copy(testing_support::fixture("media-untagged.wav"), odd));
    const QString plain = testing_support::fixture("media-tagged.mp3");

    Recorder recorder;
    std::unique_ptr<SharingService> email(SharingService::makeEmail(program));
    email->setDelegate(&recorder);
    email->perform({QUrl::fromLocalFile(odd), QUrl::fromLocalFile(plain)});
    // The script runs in another process, so wait until its record exists, then pause briefly so
    // it can finish writing.
    ASSERT_TRUE(testing_support::runUntil([&] { return QFile::exists(record); }, std::chrono::seconds(30)));
    testing_support::runFor(std::chrono::milliseconds(200));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each file follows its own --attach flag, in the order given, and the odd name arrives as one
    // argument.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"--attach", odd, "--attach", plain}));
    // The name holds a command substitution, so this file would exist if the path had been run
    // through a shell.
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_TRUE(recorder.errors.isEmpty());
}

TEST(SharingService, AFailingCommandReachesTheDelegate)
{
    QTemporaryDir dir;
    const QList<QUrl> items{QUrl::fromLocalFile(testing_support::fixture("media-tagged.mp3"))};
    // A script that exits with status 3 and a path with no file behind it must both end as a
    // delegate failure.
    for (const QString& program : {writeProgram(dir, "failing", "exit 3"), dir.filePath("not-there")}) {
        Recorder recorder;
        std::unique_ptr<SharingService> email(SharingService::makeEmail(program));
        email->setDelegate(&recorder);
        email->perform(items);
        ASSERT_TRUE(testing_support::runUntil([&] { return !recorder.errors.isEmpty(); }, std::chrono::seconds(30)))
            << program.toStdString();
        EXPECT_EQ(recorder.failedItems, items);
        EXPECT_FALSE(recorder.errors.first().localizedDescription().isEmpty());
    }
}

TEST(SharingService, CopyPutsTheFilesOnTheClipboardAsUrlsAndPaths)
{
    const QString first = testing_support::fixture("media-tagged.mp3");
    const QString second = testing_support::fixture("media-tagged.m4a");
    Recorder recorder;
    std::unique_ptr<SharingService> copy(SharingService::makeCopy());
    copy->setDelegate(&recorder);
    copy->perform({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    // The clipboard is read straight after perform, with no event loop run, so copying happens
    // within the call.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    EXPECT_EQ(data->text(), first + u'\n' + second);

    // Only files can be copied.
    copy->perform({QUrl("https://example.org/a.mp3")});
    // The refusal is reported later, so wait for it; the clipboard still holds the two URLs from
    // before.
    ASSERT_TRUE(testing_support::runUntil([&] { return !recorder.errors.isEmpty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls().size(), 2);
}

TEST(SharingService, AFailureIsNotReportedToADelegateThatIsGone)
{
    std::unique_ptr<SharingService> copy(SharingService::makeCopy());
    {
        Recorder recorder;
        copy->setDelegate(&recorder);
        // The failure is queued while recorder exists; recorder is destroyed at the closing brace,
        // before the queue runs.
        copy->perform({QUrl("https://example.org/a.mp3")});
    }
    testing_support::runFor(std::chrono::milliseconds(50));
    // Once its Recorder is destroyed the service reports no delegate, and running the queued
    // report did not reach the destroyed object.
    EXPECT_EQ(copy->delegate(), nullptr);
}

} // namespace
