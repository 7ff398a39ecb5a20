#include "documents/Document.h"
#include "platform/ui/DocumentController.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testing_support::fixture;

QByteArray encoded(const char* encoding, const QString& text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Listed {
    QString url; // a path below the music folder, or a URL of another scheme
    const char* title = nullptr;
    const char* artist = nullptr;
};

// Playlists as other programs write them, next to the music they list, opened from a
// current directory elsewhere, saved over themselves and opened again from yet another.
TEST(PlaylistFiles, OpenSaveAndReopenAsOtherProgramsWriteThem)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString music = root.filePath(QStringLiteral("My Music"));
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/sub")));
    const QStringList names = {QStringLiteral("tone.flac"),  QStringLiteral("sub/b.flac"),
                               QStringLiteral("My Song.flac"), QStringLiteral("Björk.flac"),
                               QStringLiteral("Кино.flac"),  QStringLiteral("café.flac"),
                               QStringLiteral("line\nend.flac")};
    for (const QString& name : names)
        ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("playlist-a.flac")), music + u'/' + name)) << qPrintable(name);
    const QByteArray musicUrl = QUrl::fromLocalFile(music).toEncoded();

    struct Case {
        const char* name;
        QByteArray bytes;
        QList<Listed> listed;
    };
    const Case cases[] = {
        {"relative entries", "#EXTM3U\ntone.flac\n./sub/b.flac\nsub/b.flac\n",
         {{"tone.flac"}, {"sub/b.flac"}, {"sub/b.flac"}}},
        {"file URLs", "file://" + musicUrl.mid(7) + "/My%20Song.flac\r\nfile://localhost" + musicUrl.mid(7) +
                          "/Bj%C3%B6rk.flac\n",
         {{"My Song.flac"}, {"Björk.flac"}}},
        {"other schemes stay as written",
         "#EXTINF:-1,Radio One - Station\nhttp://radio.example/live?a=1&b=%7e\nhttps://Example.COM/x y.mp3\n",
         {{"http://radio.example/live?a=1&b=%7e", "Radio One", "Station"}, {"https://Example.COM/x y.mp3"}}},
        {"CRLF with a byte-order mark", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,Tea - Leaf\r\ntone.flac\r\n",
         {{"tone.flac", "Tea", "Leaf"}}},
        {"Windows-1251", encoded("windows-1251", QStringLiteral("#EXTM3U\n#EXTINF:215,Группа крови - Кино\nКино.flac\n")),
         {{"Кино.flac", "Группа крови", "Кино"}}},
        {"Windows-1252",
         encoded("windows-1252", QStringLiteral("#EXTM3U\r\n#EXTINF:1,Café del Mar - Señor Coconut\r\ncafé.flac\r\n")),
         {{"café.flac", "Café del Mar", "Señor Coconut"}}},
        {"a UTF-8 file name", "#EXTINF:1,Jóga - Björk\nBjörk.flac\n", {{"Björk.flac", "Jóga", "Björk"}}},
        {"a Latin-1 comment beside a UTF-8 entry", "# made by Ren\xE9\n#EXTINF:1,Hyperballad - Bjork\nBj\xC3\xB6rk.flac\n",
         {{"Björk.flac", "Hyperballad", "Bjork"}}},
        {"a line end in a file name", "file://" + musicUrl.mid(7) + "/line%0Aend.flac\n", {{"line\nend.flac"}}},
    };

    int elsewhere = 0;
    const auto openFromElsewhere = [&](Document& document, const QString& playlist) {
        const QString cwd = root.filePath(QStringLiteral("elsewhere-") + QString::number(++elsewhere));
        QDir().mkpath(cwd);
        QDir::setCurrent(cwd);
        return document.readFromURL(QUrl::fromLocalFile(playlist), QString()).has_value();
    };
    const QString saved = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString playlist = music + QStringLiteral("/list.m3u");
        ASSERT_TRUE(writeFile(playlist, c.bytes));
        const auto check = [&](const Document& document) {
            ASSERT_TRUE(document.mediaItems());
            const auto& items = *document.mediaItems();
            ASSERT_EQ(items.size(), c.listed.size());
            for (qsizetype i = 0; i < items.size(); ++i) {
                const Listed& listed = c.listed[i];
                const QUrl url = items[i]->asset().url();
                if (listed.url.contains(u':')) {
                    EXPECT_EQ(url, QUrl(listed.url)) << i;
                    EXPECT_FALSE(items[i]->asset().isAudioPlayable()) << i;
                } else {
                    EXPECT_EQ(url, QUrl::fromLocalFile(music + u'/' + listed.url)) << i;
                    EXPECT_TRUE(items[i]->asset().isAudioPlayable()) << i;
                }
                if (listed.title) {
                    EXPECT_EQ(items[i]->title(), QString::fromUtf8(listed.title)) << i;
                    EXPECT_EQ(items[i]->artist(), QString::fromUtf8(listed.artist)) << i;
                }
            }
        };
        Document opened;
        ASSERT_TRUE(openFromElsewhere(opened, playlist));
        check(opened);

        const auto written = opened.dataOfType(platform::DocumentController::playlistTypeName);
        ASSERT_TRUE(written.has_value());
        for (const Listed& listed : c.listed) {
            if (listed.url.contains(u':')) {
                EXPECT_TRUE(written->contains('\n' + listed.url.toUtf8() + '\n')) << written->constData();
            }
        }
        ASSERT_TRUE(writeFile(playlist, *written));
        Document reopened;
        ASSERT_TRUE(openFromElsewhere(reopened, playlist));
        check(reopened);
    }
    QDir::setCurrent(saved);
}

} // namespace
