/*
 * Tests for reading and writing extended M3U playlists and for turning their entries into media
 * items. The parse, decode and write cases are tables whose names state the rules the code keeps.
 * The PlaylistReader tests build real files, named pipes and unreadable copies in temporary
 * folders, then check that makeMediaItems, entryUrl and PlaylistLoader give one item per entry, in
 * order, without blocking. The last test writes tracks with the writer and reads them back through
 * readBytes, read and makeMediaItems, so both halves must agree on the format.
 */
#include "documents/ExtendedM3U.h"
#include "documents/PlaylistReader.h"
#include "engine/AudioPlayer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ExtendedM3U::Entry;
using testing_support::fixture;

// Builds the entry parse yields for a bare path line: title and artist stay nullopt and the last
// member is empty-initialised.
Entry path(const char* p) { return Entry{QString::fromUtf8(p), std::nullopt, std::nullopt, {}}; }
// Builds the entry parse yields when a pending #EXTINF line with a " - " separator precedes the
// path.
Entry named(const char* p, const char* title, const char* artist)
{
    return Entry{QString::fromUtf8(p), QString::fromUtf8(title), QString::fromUtf8(artist), {}};
}

// Each text is parsed whole and the full entry list compared. The info cases pin the cut: the text
// after the last comma is split at the first and last " - ". So "#EXTINF:1,x,Hello, World - Band"
// keeps " World" as the title, with its leading space, and "Band" as the artist.
TEST(ExtendedM3UReader, LinesAndInfoCuts)
{
    struct Case {
        const char* name;
        const char16_t* text;
        QList<Entry> entries;
    };
    const Case cases[] = {
        {"header comments and blanks only", u"#EXTM3U\n\n# a comment\n#EXTVLCOPT:x\n\n", {}},
        {"no header needed", u"/a.mp3\n/b.mp3", {path("/a.mp3"), path("/b.mp3")}},
        {"every line end", u"/a\r/b\r\n/c\u0085/d\u2028/e\u2029/f\n/g",
         {path("/a"), path("/b"), path("/c"), path("/d"), path("/e"), path("/f"), path("/g")}},
        {"CR LF is one line end, LF CR two", u"/a\r\n\r\n/b\n\r/c", {path("/a"), path("/b"), path("/c")}},
        {"nothing trimmed", u"  /a.mp3 \t", {path("  /a.mp3 \t")}},
        {"title before artist", u"#EXTINF:215,Song - Band\n/a.mp3", {named("/a.mp3", "Song", "Band")}},
        {"two separators: first and last part, leading space kept", u"#EXTINF:1, A - B - C\n/a",
         {named("/a", " A", "C")}},
        {"last comma wins", u"#EXTINF:1,x,Hello, World - Band\n/a", {named("/a", " World", "Band")}},
        {"no comma: the whole rest", u"#EXTINF:T - A\n/a", {named("/a", "T", "A")}},
        {"every #EXTINF: removed", u"#EXTINF:1,T#EXTINF: - A\n/a", {named("/a", "T", "A")}},
        {"no separator leaves nothing pending", u"#EXTINF:1,Just a title\n/a", {path("/a")}},
        {"later info line wins", u"#EXTINF:1,T1 - A1\n#EXTINF:1,T2 - A2\n/a", {named("/a", "T2", "A2")}},
        {"later line without separator keeps the earlier", u"#EXTINF:1,T1 - A1\n#EXTINF:1,solo\n/a",
         {named("/a", "T1", "A1")}},
        {"pending values serve the next path only", u"#EXTINF:1,T - A\n/a\n/b", {named("/a", "T", "A"), path("/b")}},
        {"info tag in another case is a comment", u"#extinf:1,T - A\n/a", {path("/a")}},
        {"empty parts count", u"#EXTINF:1, - \n/a", {named("/a", "", "")}},
        {"URL form stays a path", u"file:///music/a.mp3", {path("file:///music/a.mp3")}},
    };
    // The case name is streamed into the failure message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(ExtendedM3U::parse(QStringView(c.text)), c.entries) << c.name;
}

// One text holding non-ASCII letters is encoded several ways, and decode must return it unchanged.
// The codeset argument names the locale's character set, and BOM-marked UTF-16 is read as such
// even under a UTF-8 codeset.
TEST(ExtendedM3UReader, TextEncodings)
{
    const QString text = QStringLiteral("#EXTM3U\n#EXTINF:1,Café - Björk\n/music/é.mp3\n");
    // With bom set, WriteBom puts the encoding's byte order mark before the text.
    const auto encode = [&](QStringConverter::Encoding encoding, bool bom) {
        QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder.encode(text));
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray codeset;
    };
    // Latin-1 stores é and ö as single bytes, which are not valid UTF-8, so decode must not take
    // the locale's UTF-8 codeset at its word.
    QByteArray latin1 = text.toLatin1();
    const Case cases[] = {
        {"UTF-8", encode(QStringConverter::Utf8, false), "UTF-8"},
        {"UTF-8 with BOM", encode(QStringConverter::Utf8, true), "UTF-8"},
        {"UTF-16 LE with BOM", encode(QStringConverter::Utf16LE, true), "UTF-8"},
        {"UTF-16 BE with BOM", encode(QStringConverter::Utf16BE, true), "UTF-8"},
        {"8-bit under an 8-bit locale", latin1, "ISO-8859-1"},
        {"8-bit under a UTF-8 locale", latin1, "UTF-8"},
        {"8-bit under the C locale", latin1, "ANSI_X3.4-1968"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtendedM3U::decode(c.bytes, c.codeset), text) << c.name;

    // A Windows playlist's ellipsis is no line end (Latin-1 would read 0x85 as one).
    EXPECT_EQ(ExtendedM3U::decode("/a\x85.mp3", "UTF-8"), QStringLiteral("/a\u2026.mp3"));
    // A leading UTF-8 byte order mark is dropped and does not reach the first path.
    EXPECT_EQ(ExtendedM3U::decode("\xEF\xBB\xBF/a.mp3\n", "UTF-8"), QStringLiteral("/a.mp3\n"));
}

// Each track is written alone and compared after the "#EXTM3U\n" header. Durations truncate toward
// zero (215.9 gives 215, -0.5 gives 0). A missing, NaN, infinite or out-of-range duration gives
// -1. A null title or artist leaves the text after the comma empty, and a null path drops the
// track.
TEST(ExtendedM3UWriter, WritesEveryTrackSoundly)
{
    using ExtendedM3U::Track;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Track track;
        const char* lines; // after the header
    };
    const Case cases[] = {
        {"truncated duration, title before artist", {215.9, "Song", "Band", "/a.mp3"}, "#EXTINF:215,Song - Band\n/a.mp3\n"},
        {"negative truncates toward zero", {-0.5, "T", "A", "/a"}, "#EXTINF:0,T - A\n/a\n"},
        {"no duration", {std::nullopt, "T", "A", "/a"}, "#EXTINF:-1,T - A\n/a\n"},
        {"NaN", {nan, "T", "A", "/a"}, "#EXTINF:-1,T - A\n/a\n"},
        {"infinity", {inf, "T", "A", "/a"}, "#EXTINF:-1,T - A\n/a\n"},
        {"beyond 64 bits", {1e300, "T", "A", "/a"}, "#EXTINF:-1,T - A\n/a\n"},
        {"no title", {3, QString(), "A", "/a"}, "#EXTINF:3,\n/a\n"},
        {"no artist", {3, "T", QString(), "/a"}, "#EXTINF:3,\n/a\n"},
        {"empty names are names", {3, "", "", "/a"}, "#EXTINF:3, - \n/a\n"},
        {"line ends in names become spaces", {3, "T\nx\r", "A\u2028", "/a"}, "#EXTINF:3,T x  - A \n/a\n"},
        {"no path: left out", {3, "T", "A", QString()}, ""},
        {"a path with a line end as a file URL", {3, "T", "A", "/a\n/etc/pass wd"},
         "#EXTINF:3,T - A\nfile:///a%0A/etc/pass%20wd\n"},
        {"UTF-8 without BOM", {1, "Café", "Björk", "/é"}, "#EXTINF:1,Café - Björk\n/é\n"},
    };
    // write takes a list; each case wraps its one track in braces.
    for (const Case& c : cases)
        EXPECT_EQ(ExtendedM3U::write({c.track}), QByteArray("#EXTM3U\n") + c.lines) << c.name;
    // With no tracks, only the header is written.
    EXPECT_EQ(ExtendedM3U::write({}), "#EXTM3U\n");
}

// readFile returns nullopt for a named pipe, a directory, a missing file and a character device.
// The pipe has no writer, so a blocking open of it for reading would hang this test instead of
// failing it.
TEST(ExtendedM3UReader, ReadFileRefusesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("list.m3u"));
    // mkfifo returns 0 on success; 0600 gives the owner read and write access.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& p : {pipe, dir.path(), dir.filePath(QStringLiteral("missing.m3u")), QStringLiteral("/dev/zero")})
        EXPECT_FALSE(ExtendedM3U::readFile(p).has_value()) << p.toStdString();

    const QString good = dir.filePath(QStringLiteral("good.m3u"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length 6 is given explicitly because the bytes hold NULs. FF FE is the UTF-16 LE byte
    // order mark, and the four bytes after it spell "/a".
    file.write(QByteArray("\xFF\xFE/\x00" "a\x00", 6));
    file.close();
    EXPECT_EQ(ExtendedM3U::readFile(good), QStringLiteral("/a"));
}

// Entries of every kind the file system offers are listed in file order, with the
// playlist's names over the files' own; nothing blocks, nothing is refused.
TEST(PlaylistReader, ListsEveryEntryInFileOrder)
{
    // The folder holds a pipe and an unreadable copy, so those entries exist on disk yet cannot be
    // probed as audio.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString unreadable = dir.filePath(QStringLiteral("unreadable.mp3"));
    // The copy is made and its mode then set to 0, so the file exists but cannot be opened unless
    // the process runs as root.
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("tone-440-stereo.mp3")), unreadable));
    ::chmod(QFile::encodeName(unreadable).constData(), 0);

    // The first entry carries playlist names. The others are a tagged file, a missing file, the
    // unreadable copy, a protected file, a directory, the pipe and a device.
    QList<Entry> entries = {
        named(qPrintable(fixture(QStringLiteral("tone-440-stereo.mp3"))), "Mine", "Me"),
        path(qPrintable(fixture(QStringLiteral("tone.m4a")))),
        path(qPrintable(dir.filePath(QStringLiteral("missing.mp3")))),
        path(qPrintable(unreadable)),
        path(qPrintable(fixture(QStringLiteral("protected.m4a")))),
        path(qPrintable(dir.path())),
        path(qPrintable(pipe)),
        path("/dev/zero"),
    };
    for (int i = 0; i < 40; ++i) // more entries than probes run ahead
        entries.append(path(qPrintable(fixture(QStringLiteral("tone.flac")))));

    // Every path here is absolute, so the playlist folder passed in is never used to resolve them.
    const auto items = makeMediaItems(entries, QStringLiteral("/nowhere"));
    ASSERT_EQ(items.size(), entries.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Each item's URL is the local-file URL of its entry's path at the same index, which shows
        // file order is kept.
        EXPECT_EQ(items[i]->asset().url(), QUrl::fromLocalFile(entries[i].path)) << i;
        // Every item has the calling thread's affinity, whatever thread probed it.
        EXPECT_EQ(items[i]->thread(), QThread::currentThread()) << i;
    }
    // The playlist's "Mine" and "Me" win over the tags the file carries.
    EXPECT_EQ(items[0]->title(), "Mine");
    EXPECT_EQ(items[0]->artist(), "Me");
    EXPECT_TRUE(items[0]->asset().isAudioPlayable());
    // Without playlist names, the file's own tags give the title and artist.
    EXPECT_EQ(items[1]->title(), "AAC Tone");
    EXPECT_EQ(items[1]->artist(), "Wendle Tester");
    EXPECT_NEAR(*items[1]->duration(), 3.0, 0.1);
    // A file that cannot be read takes its base name, without the extension, as its title.
    EXPECT_EQ(items[2]->title(), "missing");
    for (int i : {2, 5, 6, 7})
        EXPECT_FALSE(items[i]->asset().isAudioPlayable()) << i;
    if (::geteuid() != 0) { // root reads what its mode forbids
        EXPECT_FALSE(items[3]->asset().isAudioPlayable());
    }
    // Listed, but it does not play.
    EXPECT_FALSE(AudioPlayer::create(items[4]->asset().url().toLocalFile(), AudioPlayer::Setup::DecodingOnly));
    // The pipe is listed with a title from its file name even though it is never probed as audio.
    EXPECT_EQ(items[6]->title(), "pipe");
    EXPECT_EQ(items.last()->title(), "tone");
}

// Relative lines are joined to the folder. "./" is dropped but ".." is kept, and a drive path
// counts as a relative name. file URLs with no host or "localhost" are decoded, whatever the
// scheme's case, and '?' and '#' stay part of the path. Other URLs stay themselves.
TEST(PlaylistReader, WhatAnEntryLineNames)
{
    struct Case {
        const char* line;
        const char* file; // the local file named, or none for a URL that stays itself
    };
    const Case cases[] = {
        {"a.mp3", "/list/a.mp3"},
        {"./sub/a.mp3", "/list/sub/a.mp3"},
        {"../a.mp3", "/list/../a.mp3"},
        {"/abs/x.mp3", "/abs/x.mp3"},
        {"file:///m/My%20Song.mp3", "/m/My Song.mp3"},
        {"file://localhost/m/a.mp3", "/m/a.mp3"},
        {"FILE:///m/Bj%C3%B6rk.mp3", "/m/Björk.mp3"},
        {"file:///m/line%0Aend.mp3", "/m/line\nend.mp3"},
        {"file:///m/x+y.mp3", "/m/x+y.mp3"},
        {"file:///m/a%23b%3F.mp3", "/m/a#b?.mp3"},
        // Left unencoded by some writers: a file's URL has no query or fragment.
        {"file:///m/Q?%20A.mp3", "/m/Q? A.mp3"},
        {"file:///m/No #1.mp3", "/m/No #1.mp3"},
        {"file:///m/What? #2.mp3", "/m/What? #2.mp3"},
        {"C:\\Music\\a.mp3", "/list/C:\\Music\\a.mp3"},
        {"file://server/share/a.mp3", nullptr},
        {"http://radio.example/live?x=1", nullptr},
        {"https://example.com/a%20b.mp3", nullptr},
    };
    const QString folder = QStringLiteral("/list");
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        // A null file means the expected result is the line parsed as a URL unchanged.
        const QUrl expected = c.file ? QUrl::fromLocalFile(QString::fromUtf8(c.file)) : QUrl(line);
        EXPECT_EQ(entryUrl(line, folder), expected) << c.line;
    }
}

// Playlists written on other systems: folders separated by backslashes, names
// percent-encoded as in a URL. The name as written wins where a file has it.
TEST(PlaylistReader, FindsFilesUnderTheSpellingsOfOtherSystems)
{
    // Names are created as this file system spells them, including one holding a literal backslash
    // and one ending in a space before ".flac".
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Sub Dir/case")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("odd")));
    const QString tone = fixture(QStringLiteral("tone.flac"));
    for (const char* name : {"Sub Dir/a.flac", "odd/name.flac", "odd\\name.flac", "100%.flac", "trail .flac",
                             "Sub Dir/case/B.flac"})
        ASSERT_TRUE(QFile::copy(tone, dir.filePath(QString::fromUtf8(name)))) << name;

    struct Case {
        const char* line;
        const char* file; // in the playlist's folder
        bool plays;
    };
    // An exact name wins first. Otherwise backslashes become slashes, percent escapes are decoded
    // and trailing blanks are dropped. A case-blind match is tried only when the line holds a
    // backslash: "Sub Dir/Case/B.flac" stays as written. A line that matches nothing keeps its
    // spelling, still encoded.
    const Case cases[] = {
        {"Sub Dir\\a.flac", "Sub Dir/a.flac", true},
        {"Sub%20Dir/a.flac", "Sub Dir/a.flac", true},
        {"Sub%20Dir\\a.flac", "Sub Dir/a.flac", true},
        {"100%25.flac", "100%.flac", true},
        {"odd\\name.flac", "odd\\name.flac", true}, // a Linux name holding a backslash
        // Windows drops blanks at the end of a name; its playlists may keep them.
        {"Sub Dir\\a.flac  ", "Sub Dir/a.flac", true},
        {"odd/name.flac\t \t", "odd/name.flac", true},
        {"trail .flac ", "trail .flac", true},
        {"trail .flac", "trail .flac", true},
        // Windows finds a name in any case; a Linux path names the case it means.
        {"sub dir\\A.FLAC", "Sub Dir/a.flac", true},
        {"SUB DIR\\Case/b.flac ", "Sub Dir/case/B.flac", true},
        {"Sub Dir/Case/B.flac", "Sub Dir/Case/B.flac", false},
        {"sub dir\\missing.flac", "sub dir\\missing.flac", false},
        {"Sub Dir\\missing.flac", "Sub Dir\\missing.flac", false},
        {"Sub%20Dir/missing.flac", "Sub%20Dir/missing.flac", false},
    };
    QList<Entry> entries;
    for (const Case& c : cases)
        entries.append(path(c.line));
    const auto items = makeMediaItems(entries, dir.path());
    // One item per line, matched or not.
    ASSERT_EQ(items.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString file = dir.filePath(QString::fromUtf8(cases[i].file));
        // The resolved local path is the written line's file inside the playlist folder, or the
        // line itself where nothing matched.
        EXPECT_EQ(items[i]->asset().url().toLocalFile(), file) << cases[i].line;
        EXPECT_EQ(items[i]->asset().isAudioPlayable(), cases[i].plays) << cases[i].line;
    }
}

// A probe whose read blocks (a stuck network mount; here a named pipe nobody writes to,
// opened as a blocking open would) is given up after its time: the entry is listed as not
// playable and the other entries are read, also when every worker gets stuck.
TEST(PlaylistReader, AProbeThatBlocksIsGivenUp)
{
    QTemporaryDir dir;
    QStringList pipes;
    // Two FIFOs nobody writes to: opening either for reading blocks until a writer appears.
    for (const char* name : {"stuck-1.mp3", "stuck-2.mp3"}) {
        pipes.append(dir.filePath(QString::fromLatin1(name)));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
    }
    QList<Entry> entries = {path(qPrintable(pipes[0])), path(qPrintable(pipes[1]))};
    // Three named copies of one playable file follow the stuck pipes, so they are read only if the
    // loader gets past them.
    for (int i = 0; i < 3; ++i)
        entries.append(named(qPrintable(fixture(QStringLiteral("tone.flac"))), "Listed", "Here"));
    // The playable file is probed beforehand, so that only the stuck probes take time: a real
    // probe on a loaded machine can take longer than any limit short enough for a test.
    const MediaAsset tone(QUrl::fromLocalFile(fixture(QStringLiteral("tone.flac"))));
    ASSERT_TRUE(tone.isAudioPlayable());
    // With one worker, the first stuck pipe occupies every worker. The other entries get read only
    // because a probe is given up once timeLimit passes.
    MediaProbes::Options options;
    options.threads = 1;
    options.timeLimit = std::chrono::milliseconds(2000);
    // The stub hands back the asset probed beforehand for every non-stuck file. Stuck files block
    // in open, then return an asset built from the URL alone.
    options.probe = [tone](const QUrl& url) {
        if (!url.fileName().startsWith(u"stuck"))
            return tone;
        const int fd = ::open(QFile::encodeName(url.toLocalFile()).constData(), O_RDONLY); // blocks
        if (fd >= 0)
            ::close(fd);
        return MediaAsset(url);
    };
    // The items start unprobed; the loader fills in their assets, titles and durations.
    const auto items = makeUnprobedItems(entries, dir.path());
    {
        // The loader lives in its own scope, which closes before the items are checked.
        PlaylistLoader loader(items, entries, nullptr, options);
        // This returns once every probe has finished or been given up.
        loader.waitUntilFinished();
        EXPECT_TRUE(loader.isFinished());
    }
    // Given-up entries are not playable and are titled from their file names.
    for (int i : {0, 1}) {
        EXPECT_FALSE(items[i]->asset().isAudioPlayable()) << i;
        EXPECT_EQ(items[i]->title(), QStringLiteral("stuck-%1").arg(i + 1));
    }
    // Probed entries keep their playlist title and get the file's duration of about three seconds.
    for (int i : {2, 3, 4}) {
        EXPECT_TRUE(items[i]->asset().isAudioPlayable()) << i;
        EXPECT_EQ(items[i]->title(), "Listed");
        EXPECT_NEAR(items[i]->duration().value_or(0), 3.0, 0.1);
    }
    // Lets the stuck workers end.
    for (const QString& pipe : pipes) {
        // An open for writing with O_NONBLOCK succeeds only while a reader holds the pipe open, so
        // it wakes a stuck probe. With no reader it fails, which the fd check allows.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
}

// What a save writes reads back as the same tracks: paths exact, names as written.
TEST(ExtendedM3U, SaveAndReopen)
{
    QTemporaryDir dir;
    // The second path holds '#', ',' and '?' and names no existing file. The third track has
    // neither duration nor names.
    const QList<ExtendedM3U::Track> tracks = {
        {215.9, "Song", "Band", fixture(QStringLiteral("tone.m4a"))},
        {3, "Ünïcødé", "Ärtist", dir.filePath(QStringLiteral("gone #1, ok?.mp3"))},
        {std::nullopt, QString(), QString(), fixture(QStringLiteral("tone-440-stereo.mp3"))},
    };
    const QString file = dir.filePath(QStringLiteral("list.m3u"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ExtendedM3U::write(tracks));
    out.close();

    // readBytes returns an empty optional when the file cannot be read.
    const auto bytes = ExtendedM3U::readBytes(file);
    ASSERT_TRUE(bytes.has_value());
    const auto items = makeMediaItems(ExtendedM3U::read(*bytes), dir.path());
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->title(), "Song");
    EXPECT_EQ(items[0]->artist(), "Band");
    EXPECT_EQ(items[1]->title(), "Ünïcødé");
    // The path comes back exactly despite its '#', ',' and '?'.
    EXPECT_EQ(items[1]->asset().url().toLocalFile(), tracks[1].path);
    // Written without names: the file's own tags come back.
    EXPECT_EQ(items[2]->title(), "Tone 440");
    EXPECT_EQ(items[2]->artist(), "Wendle Tester");
}

} // namespace
