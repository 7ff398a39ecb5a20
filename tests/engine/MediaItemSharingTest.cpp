/*
 * Tests MediaItem::shareWithMenuItem, which takes a SharingService from the sender's data. When
 * the data holds no service, nothing is logged and nothing is copied. A copy service logs
 * aboutToShareLine, makes the item its delegate and puts the item's file URL on the clipboard. An
 * email service whose program exits with an error later logs a line starting with
 * sharingFailedPrefix.
 */
#include "engine/MediaItem.h"
#include "platform/foundation/Log.h"
#include "platform/ui/SharingService.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::SharingService;
using testing_support::fixture;

namespace {

MediaItem* makeItem(QObject* parent)
{
    // The item is owned by the given parent and is deleted with it.
    return new MediaItem(MediaAsset(QUrl::fromLocalFile(fixture("media-tagged.mp3"))), parent);
}

TEST(MediaItemSharing, AMenuItemWithoutASharingServiceDoesNothing)
{
    QObject owner;
    MediaItem* item = makeItem(&owner);
    // The clipboard is cleared so that any URL found later came from these calls.
    QGuiApplication::clipboard()->clear();
    QObject notAService;
    QAction withInt;
    withInt.setData(42);
    QAction withObject;
    withObject.setData(QVariant::fromValue<QObject*>(&notAService));
    QAction withNothing;

    platform::LogCapture log;
    // The senders cover int data, a non-service object, no data, an object that is not an action,
    // and null.
    for (QObject* sender : std::initializer_list<QObject*>{&withInt, &withObject, &withNothing, &notAService, nullptr})
        item->shareWithMenuItem(sender);
    // Lets queued work run, so any late log line or clipboard change would be seen.
    testing_support::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'|').toStdString();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!data || data->urls().isEmpty());
}

TEST(MediaItemSharing, SharesItsFileThroughTheServiceOfTheMenuItem)
{
    QObject owner;
    MediaItem* item = makeItem(&owner);
    QAction menuItem;
    SharingService* copy = SharingService::makeCopy(&menuItem);
    menuItem.setData(QVariant::fromValue<QObject*>(copy));

    platform::LogCapture log;
    item->shareWithMenuItem(&menuItem);
    EXPECT_EQ(log.lines(), QStringList{MediaItem::aboutToShareLine});
    EXPECT_EQ(copy->delegate(), item);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{item->asset().url()});
}

TEST(MediaItemSharing, AFailingServiceIsReportedOnTheConsole)
{
    QTemporaryDir dir;
    const QString program = dir.filePath("failing-mailer");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // A shell program that always exits with status 4 stands in as the mail program, and it is
    // made executable for its owner.
    script.write("#!/bin/sh\nexit 4\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QObject owner;
    MediaItem* item = makeItem(&owner);
    QAction menuItem;
    menuItem.setData(QVariant::fromValue<QObject*>(SharingService::makeEmail(program, &menuItem)));

    platform::LogCapture log;
    item->shareWithMenuItem(&menuItem);
    const auto failureLine = [&] {
        for (const QString& line : log.lines())
            if (line.startsWith(MediaItem::sharingFailedPrefix))
                return line;
        return QString();
    };
    // The failure is reported asynchronously, so the test waits up to 30 seconds for its line.
    ASSERT_TRUE(testing_support::runUntil([&] { return !failureLine().isEmpty(); }, std::chrono::seconds(30)));
    // The line must carry text after the prefix, not the prefix alone.
    EXPECT_GT(failureLine().size(), MediaItem::sharingFailedPrefix.size());
    // The about-to-share line is still logged first, before the failure.
    EXPECT_EQ(log.lines().first(), MediaItem::aboutToShareLine);
}

} // namespace
