/*
 * Tests the shared workspace's link opening, file selection and icon lookup. Capture objects
 * record requests in place of handing them to the desktop; while captures are nested only the
 * newest one receives requests, and the outer one receives them again once the inner is gone. An
 * empty URL or text without a scheme fails, and neither those nor an empty file path is recorded.
 */
#include "platform/ui/Workspace.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::Workspace;
using platform::WorkspaceCapture;

TEST(Workspace, LinksAndFilesGoToTheNewestCaptureAndBadLinksNowhere)
{
    WorkspaceCapture outer;
    Workspace& workspace = Workspace::shared();
    EXPECT_TRUE(workspace.openUrl(QUrl(QStringLiteral("https://audiowendle.org"))));
    {
        WorkspaceCapture inner;
        EXPECT_TRUE(workspace.openUrl(QUrl(QStringLiteral("mailto:feedback@audiowendle.org"))));
        workspace.selectFile(QStringLiteral("/music/a.m4a"));
        EXPECT_EQ(inner.openedUrls(), QList<QUrl>{QUrl(QStringLiteral("mailto:feedback@audiowendle.org"))});
        EXPECT_EQ(inner.selectedFiles(), QStringList{QStringLiteral("/music/a.m4a")});
    }
    // With the inner capture gone the outer one is newest again, yet failed opens and the empty
    // selection reach neither.
    EXPECT_FALSE(workspace.openUrl(QUrl()));
    EXPECT_FALSE(workspace.openUrl(QUrl(QStringLiteral("no scheme at all"))));
    workspace.selectFile({});
    EXPECT_EQ(outer.openedUrls(), QList<QUrl>{QUrl(QStringLiteral("https://audiowendle.org"))});
    EXPECT_TRUE(outer.selectedFiles().isEmpty());
}

TEST(Workspace, IconsOfFilesAndTypes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.mp3"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Workspace& workspace = Workspace::shared();
    const QImage icon = workspace.iconForFile(path, QSize(32, 32));
    ASSERT_FALSE(icon.isNull());
    // An icon for an existing file is no wider than the size asked for, and a missing file yields
    // a null image.
    EXPECT_LE(icon.width(), 32);
    EXPECT_TRUE(workspace.iconForFile(dir.filePath(QStringLiteral("gone.mp3")), QSize(32, 32)).isNull());
    // By MIME type, by extension with or without its dot, and a type nobody knows.
    for (const char* type : {"audio/mpeg", "mp3", ".m3u", "no-such-type-zz"}) {
        EXPECT_FALSE(workspace.iconForFileType(QString::fromLatin1(type)).isNull()) << type;
    }
}
