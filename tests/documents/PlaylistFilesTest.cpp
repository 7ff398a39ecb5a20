/*
 * Checks how a Document reads M3U playlists and writes them back. The cases cover encodings, line
 * endings, relative and URL entries, entries whose files are absent, and long playlists whose
 * entries are read after the window shows. Small helpers encode text in a named codec and write
 * bytes to a file, and Listed describes one expected entry. Documents are read with readFromURL
 * and written with dataOfType for the playlist type. The written bytes are then fed back in, to
 * show that saving and reopening keep the same list. LongPlaylist opens documents through the
 * shared controller and builds numbered media files, some of which are plain text.
 */
#include "documents/Document.h"
#include "documents/MediaItemsModel.h"
#include "documents/MediaTableView.h"
#include "documents/PlayerViewController.h"
#include "platform/ui/DocumentController.h"
#include "tests/documents/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QItemSelectionModel>
#include <QMimeData>
#include <QTableView>
#include <QUndoStack>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testing_support::fixture;

// Encodes text in the named codec, to build playlists written in encodings other than UTF-8.
QByteArray encoded(const char* encoding, const QString& text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Returns true only when the file opens and every byte is written. A short write counts as
// failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One expected entry. A url holding ':' is compared as a URL and must be unplayable; otherwise it
// is a path below the music folder and must play. title and artist are checked only when title is
// set.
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
    // The names include a subfolder, a space, non-ASCII letters and an embedded newline. Each is a
    // copy of the same FLAC fixture.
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
    // Each case gives the playlist bytes and the items expected in order. "./sub/b.flac" and
    // "sub/b.flac" both resolve to the same file. #EXTINF text is split at " - " into title, then
    // artist; "Radio One - Station" gives title "Radio One" and artist "Station".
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

    // The counter makes every open run from a new current directory. This shows that entries
    // resolve against the playlist's folder, not the process's current directory.
    int elsewhere = 0;
    const auto openFromElsewhere = [&](Document& document, const QString& playlist) {
        const QString cwd = root.filePath(QStringLiteral("elsewhere-") + QString::number(++elsewhere));
        QDir().mkpath(cwd);
        QDir::setCurrent(cwd);
        return document.readFromURL(QUrl::fromLocalFile(playlist), QString()).has_value();
    };
    // The original current directory, restored after the loop.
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
                // A colon marks a URL of another scheme, which must be kept as written and not be
                // playable. A plain name must resolve below the music folder and play.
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

        // Writing back must keep each other-scheme URL on a line of its own, byte for byte.
        const auto written = opened.dataOfType(platform::DocumentController::playlistTypeName);
        ASSERT_TRUE(written.has_value());
        for (const Listed& listed : c.listed) {
            if (listed.url.contains(u':')) {
                EXPECT_TRUE(written->contains('\n' + listed.url.toUtf8() + '\n')) << written->constData();
            }
        }
        // The written bytes replace the original file. Reopening from yet another directory must
        // list the same items.
        ASSERT_TRUE(writeFile(playlist, *written));
        Document reopened;
        ASSERT_TRUE(openFromElsewhere(reopened, playlist));
        check(reopened);
    }
    // Restores the current directory that the opens changed.
    QDir::setCurrent(saved);
}

// A playlist from Windows names files on drives and shares that no folder here holds:
// saved here, those lines stay as they were for the machine that has the files, and what was
// found here is written where it was found. Of a file that is not there nothing was read:
// it is written with the names it was listed with, or none, and no length.
TEST(PlaylistFiles, EntriesNotFoundHereAreSavedAsListed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    // A file with a backslash in its name is created in the folder, so that line of the playlist
    // resolves to a file here.
    for (const char* name : {"sub/b.flac", "C:\\here.flac"})
        ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("playlist-a.flac")), dir.filePath(QString::fromUtf8(name))));
    struct Case {
        const char* info; // the line before, if any
        const char* line;
        const char* writtenInfo;
        QString written;
    };
    // A null writtenInfo means the info line is not checked. An entry not found is written with
    // "#EXTINF:-1," followed by any listed names, "Song - Band" for example.
    const Case cases[] = {
        {nullptr, "C:\\Users\\bob\\Music\\gone.flac", "#EXTINF:-1,", QStringLiteral("C:\\Users\\bob\\Music\\gone.flac")},
        {"#EXTINF:215,Song - Band", "d:/Music/gone.flac", "#EXTINF:-1,Song - Band", QStringLiteral("d:/Music/gone.flac")},
        {nullptr, "\\\\server\\share\\gone.flac", "#EXTINF:-1,", QStringLiteral("\\\\server\\share\\gone.flac")},
        {nullptr, "file:///C:/Users/bob/gone.flac", "#EXTINF:-1,", QStringLiteral("file:///C:/Users/bob/gone.flac")},
        {nullptr, "sub\\b.flac", nullptr, dir.filePath(QStringLiteral("sub/b.flac"))},
        {nullptr, "C:\\here.flac", nullptr, dir.filePath(QStringLiteral("C:\\here.flac"))}, // a Linux name
        {nullptr, "sub\\gone.flac", "#EXTINF:-1,", dir.filePath(QStringLiteral("sub\\gone.flac"))},
        {nullptr, "http://radio.example/live", "#EXTINF:-1,", QStringLiteral("http://radio.example/live")},
    };
    // CRLF line ends. An info line goes before an entry only where the case gives one.
    QByteArray bytes = "#EXTM3U\r\n";
    for (const Case& c : cases)
        bytes += (c.info ? QByteArray(c.info) + "\r\n" : QByteArray()) + QByteArray(c.line) + "\r\n";
    const QString playlist = dir.filePath(QStringLiteral("list.m3u"));
    ASSERT_TRUE(writeFile(playlist, bytes));
    Document document;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(playlist), QString()).has_value());
    const auto written = document.dataOfType(platform::DocumentController::playlistTypeName);
    ASSERT_TRUE(written.has_value());
    // Empty parts are dropped, so the line ends do not add entries to the list.
    const QStringList lines = QString::fromUtf8(*written).split(u'\n', Qt::SkipEmptyParts);
    // The header, then an info line and an entry line per case: every entry gets an #EXTINF line,
    // whether found or not.
    ASSERT_EQ(lines.size(), 1 + 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].writtenInfo) {
            EXPECT_EQ(lines[1 + 2 * i].toStdString(), cases[i].writtenInfo) << cases[i].line;
        }
        // "sub\\b.flac" is found and written as dir/sub/b.flac. The missing "sub\\gone.flac" is
        // written under the folder with its backslash kept. The drive, share and URL forms stay
        // exactly as listed.
        EXPECT_EQ(lines[2 + 2 * i].toStdString(), cases[i].written.toStdString()) << cases[i].line;
    }
}

class LongPlaylist : public player_testing::PlayerDocumentTest {
protected:
    // Opens through the shared controller with display requested. Returns null if the callback
    // handed back another class or had not run when the call returned.
    Document* open(const QString& path)
    {
        Document* document = nullptr;
        platform::DocumentController::shared().openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(path), true,
            [&](platform::Document* opened, bool, const platform::Error*) { document = qobject_cast<Document*>(opened); });
        return document;
    }

    // Files named 000.flac on, every seventh a text file that holds no media.
    QStringList makeFiles(int count, const QString& prefix)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            // Indices 3, 10, 17 and so on are text files, because i % 7 == 3.
            const bool text = i % 7 == 3;
            // Three-digit, zero-padded names: prefix "t" with i = 5 gives t005.flac, and i = 3
            // gives t003.txt.
            paths.append(dir.filePath(prefix + QStringLiteral("%1.%2").arg(i, 3, 10, QChar(u'0')).arg(text ? "txt" : "flac")));
            if (text)
                EXPECT_TRUE(writeFile(paths.last(), "no media\n"));
            else
                EXPECT_TRUE(QFile::link(fixture(QStringLiteral("playlist-a.flac")), paths.last()));
        }
        return paths;
    }

    QTemporaryDir dir;
};

// A playlist longer than what is read before the window shows lists every entry at once,
// by its listed name, and fills the rows in; what the user selected meanwhile stays.
TEST_F(LongPlaylist, ShowsEveryEntryAtOnceAndFillsThemIn)
{
    // Twice readBeforeShowing entries, so the list is longer than what is read before the window
    // shows.
    const QStringList files = makeFiles(int(Document::readBeforeShowing) * 2, QStringLiteral("t"));
    QByteArray text = "#EXTM3U\n";
    for (qsizetype i = 0; i < files.size(); ++i)
        text += (i == 100 ? "#EXTINF:1,Listed - Here\n" : "") + QFileInfo(files[i]).fileName().toUtf8() + '\n';
    const QString playlist = dir.filePath(QStringLiteral("long.m3u"));
    ASSERT_TRUE(writeFile(playlist, text));

    Document* document = open(playlist);
    ASSERT_TRUE(document);
    PlayerViewController* controller = document->playerViewController();
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->mediaItems().size(), files.size());
    EXPECT_EQ(controller->mediaItems()[100]->title(), "Listed");
    // An entry not read yet is not shown as one that cannot play.
    auto* table = qobject_cast<MediaTableView*>(controller->playlistTableView);
    ASSERT_TRUE(table);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (controller->mediaItems()[i]->probePending()) {
            EXPECT_TRUE(table->unplayableReason(int(i)).isEmpty()) << i;
        }
    }
    QItemSelectionModel* selection = controller->playlistTableView->selectionModel();
    // Row 50 is selected while reading goes on. The end of the test checks that it is still the
    // only selected row.
    selection->select(controller->mediaItemsArrayController->index(50, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // A save meanwhile writes what the files read hold and waits for none of the others:
    // an entry not read yet goes as it was listed, never with its row's stand-ins.
    const auto written = document->dataOfType(platform::DocumentController::playlistTypeName);
    ASSERT_TRUE(written.has_value());
    const QList<QByteArray> lines = written->split('\n');
    // Splitting on '\n' gives the header, an info line and a path line per entry, and one empty
    // piece after the final newline: 2 + 2 × count.
    ASSERT_EQ(lines.size(), 2 + 2 * files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray& info = lines[1 + 2 * i];
        if (i == 100) {
            EXPECT_TRUE(info.endsWith(",Listed - Here")) << info.constData();
        } else if (i % 7 != 3) {
            // Other playable entries carry either the names read from their file or an empty -1
            // info line if not read yet. Text entries are not checked here.
            EXPECT_TRUE(info.endsWith(",Tone A - Band A") || info == "#EXTINF:-1,") << info.constData();
        }
        // Path lines are absolute paths in the file system's name encoding.
        EXPECT_EQ(lines[2 + 2 * i], QFile::encodeName(files[i]));
    }

    // Waits up to a minute for the document to finish reading its items.
    ASSERT_TRUE(testing_support::runUntil([&] { return !document->isReadingMediaItems(); }, std::chrono::seconds(60)));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto& item = controller->mediaItems()[i];
        EXPECT_EQ(item->asset().url(), QUrl::fromLocalFile(files[i])) << i;
        // After reading, exactly the text entries are unplayable, and only they show a reason.
        EXPECT_EQ(item->asset().isAudioPlayable(), i % 7 != 3) << i;
        EXPECT_EQ(table->unplayableReason(int(i)).isEmpty(), i % 7 != 3) << i;
        if (i == 100) {
            // Entry 100 keeps its listed names, not the Tone A and Band A that the other entries
            // read from the same fixture.
            EXPECT_EQ(item->title(), "Listed");
            EXPECT_EQ(item->artist(), "Here");
        } else if (i % 7 != 3) {
            EXPECT_EQ(item->title(), "Tone A") << i;
            EXPECT_EQ(item->artist(), "Band A") << i;
        }
    }
    ASSERT_EQ(selection->selectedRows().size(), 1);
    EXPECT_EQ(selection->selectedRows().first().row(), 50);
}

// A drop of many files answers at once and adds the playable ones in the drop's order at
// the drop's place, as their files are read; undo takes the whole drop back.
TEST_F(LongPlaylist, ALargeDropFillsInInTheDropsOrder)
{
    // A three-entry playlist of bare paths with no header. Indices 0 to 2 are all FLAC, since only
    // i % 7 == 3 is text.
    const QStringList listed = makeFiles(3, QStringLiteral("listed-"));
    const QString playlist = dir.filePath(QStringLiteral("short.m3u"));
    ASSERT_TRUE(writeFile(playlist, (listed.join(u'\n') + u'\n').toUtf8()));
    Document* document = open(playlist);
    ASSERT_TRUE(document);
    PlayerViewController* controller = document->playerViewController();
    ASSERT_TRUE(controller);
    const auto before = controller->mediaItems();
    ASSERT_EQ(before.size(), 3);

    // readBeforeShowing + 30 files. Every seventh file from index 3 is text and must be left out
    // of the drop.
    const QStringList dropped = makeFiles(int(Document::readBeforeShowing) + 30, QStringLiteral("dropped-"));
    QStringList playable;
    for (const QString& path : dropped)
        if (path.endsWith(u".flac"))
            playable.append(path);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : dropped)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    // Drops at gap 1, between the first and second rows.
    ASSERT_TRUE(controller->acceptDrop(&data, 1));
    // The window goes on: the rows come as the files are read, on later turns of the loop.
    EXPECT_EQ(controller->mediaItems().size(), 3);
    // Waits up to a minute for every playable file to arrive as a row.
    ASSERT_TRUE(testing_support::runUntil([&] { return controller->mediaItems().size() == 3 + playable.size(); },
                                          std::chrono::seconds(60)));
    const auto& items = controller->mediaItems();
    // The playable files sit in drop order between old rows 0 and 1. Old rows 1 and 2 move down by
    // their count.
    EXPECT_EQ(items.first(), before[0]);
    EXPECT_EQ(items[1 + playable.size()], before[1]);
    EXPECT_EQ(items.last(), before[2]);
    for (qsizetype i = 0; i < playable.size(); ++i)
        EXPECT_EQ(items[1 + i]->asset().url(), QUrl::fromLocalFile(playable[i])) << i;

    // One undo removes the whole drop, even though its rows arrived over several turns of the
    // loop.
    document->undoManager()->undo();
    EXPECT_EQ(controller->mediaItems(), before);
}

} // namespace
