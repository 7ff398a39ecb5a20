#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <expected>
#include <optional>

// The extended M3U playlist: "#EXTM3U", then per track an "#EXTINF:" line with the whole
// seconds, the title and the artist, and a line with the file's path.
namespace ExtendedM3U {

inline const QString header = QStringLiteral("#EXTM3U");
inline const QString infoTag = QStringLiteral("#EXTINF:");
inline const QString titleArtistSeparator = QStringLiteral(" - ");
// What a track of unknown length is written with, as other players expect it.
inline constexpr int unknownDuration = -1;

// One path line with the title and artist that the "#EXTINF:" lines before it left.
struct Entry {
    QString path; // as the line holds it, not resolved
    std::optional<QString> title;
    std::optional<QString> artist;
    // The line's own bytes when the file's text came from a legacy 8-bit encoding: a file
    // name is bytes, and the name on the line may be UTF-8 whatever the comments are in.
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};

// What is written of one track. A null string counts as missing.
struct Track {
    std::optional<double> duration;
    QString title;
    QString artist;
    QString path;
};

// The path lines in file order. Lines end at LF, CR, CRLF, U+0085, U+2028 and U+2029.
QList<Entry> parse(QStringView text);

// The entries of a playlist file's bytes, decoded as decode() does. Text in a legacy
// encoding is split into lines at its bytes (LF, CR, CRLF), each line keeping its bytes.
QList<Entry> read(const QByteArray& bytes);
QList<Entry> read(const QByteArray& bytes, const QByteArray& localeCodeset);

// UTF-8 without byte-order mark, line feeds, a final line feed. A track without a path is
// left out; a path that holds a line end is written as a percent-encoded file URL, which
// the reader takes back; line ends inside a title or artist become spaces, so that they
// never turn into lines of their own.
QByteArray write(const QList<Track>& tracks);

// The file's text: UTF-8 with or without byte-order mark, UTF-16 with one, else the legacy
// encoding the text itself shows (detected), else the locale's 8-bit encoding, else
// Windows-1252 (where most 8-bit playlists come from).
QString decode(const QByteArray& bytes);
// The same with the locale's character set given by name (as nl_langinfo(CODESET) says it).
QString decode(const QByteArray& bytes, const QByteArray& localeCodeset);

// Reads the file's bytes. Only a regular file is read: a pipe or a device would block.
std::expected<QByteArray, platform::Error> readBytes(const QString& path);
// Reads and decodes the file.
std::expected<QString, platform::Error> readFile(const QString& path);

} // namespace ExtendedM3U
