#include "documents/ExtendedM3U.h"

#include "platform/foundation/PosixError.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <uchardet.h>
#include <unistd.h>
#include <utility>

namespace ExtendedM3U {

namespace {

bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\u0085' || u == u'\u2028' || u == u'\u2029';
}

QString withoutLineEnds(QString text)
{
    for (QChar& c : text)
        if (isLineEnd(c))
            c = u' ';
    return text;
}

QString durationText(std::optional<double> duration)
{
    // Only what fits a 64-bit count of seconds; NaN, the infinities and anything beyond
    // are as unknown as a missing duration.
    constexpr double limit = 9223372036854775807.0;
    if (!duration || !std::isfinite(*duration) || std::fabs(*duration) >= limit)
        return QString::number(unknownDuration);
    return QString::number(static_cast<qint64>(std::trunc(*duration)));
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // the conversion runs when the result is taken
    return !decoder.hasError();
}

// UTF-16 may hold unpaired surrogates; as replacement characters they are what a save
// writes back, so the paths read are the paths written.
QString decodeWith(QStringDecoder&& decoder, QByteArrayView bytes)
{
    QString text = decoder.decode(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QByteArray currentCodeset()
{
    return QByteArray(nl_langinfo(CODESET));
}

bool hasByteOrderMark(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

bool isLegacy(const QByteArray& bytes)
{
    return !hasByteOrderMark(bytes) && !isUtf8(bytes);
}

// What a legacy text's own bytes say it is; empty when the detector cannot tell.
QByteArray detectedEncoding(const QByteArray& bytes)
{
    uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    QByteArray name;
    if (uchardet_handle_data(detector, bytes.constData(), size_t(bytes.size())) == 0) {
        uchardet_data_end(detector);
        name = QByteArray(uchardet_get_charset(detector)).toUpper();
    }
    uchardet_delete(detector);
    // The detector tells scripts apart well (Cyrillic, Greek, Japanese...), but in the few
    // accented letters of a Latin playlist it sees Central European or Mac text as often as
    // Western: Latin text is taken for Windows-1252, where most of it comes from (and, as
    // browsers take it, 0x80 to 0x9F are letters and the ellipsis, not line ends).
    static const QList<QByteArray> latin = {
        "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13",
        "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "WINDOWS-1250", "WINDOWS-1252", "WINDOWS-1254",
        "WINDOWS-1257", "MAC-CENTRALEUROPE", "MAC-ROMAN", "IBM850", "IBM852"};
    if (name == "ASCII" || name == "UTF-8" || latin.contains(name))
        return {};
    return name;
}

QByteArray legacyEncoding(const QByteArray& bytes, const QByteArray& localeCodeset)
{
    if (QByteArray detected = detectedEncoding(bytes); !detected.isEmpty() && QStringDecoder(detected.constData()).isValid())
        return detected;
    // UTF-8 and ASCII locales have no 8-bit encoding of their own: a playlist that is not
    // UTF-8 most likely comes from Windows.
    const QByteArray codeset = localeCodeset.toUpper();
    const bool eightBit = !codeset.isEmpty() && codeset != "UTF-8" && codeset != "UTF8" &&
                          codeset != "ANSI_X3.4-1968" && codeset != "ASCII" && codeset != "US-ASCII";
    if (eightBit && QStringDecoder(localeCodeset.constData()).isValid())
        return localeCodeset;
    return "windows-1252";
}

// The reader's state between lines: the names the last "#EXTINF:" line left pending.
struct Parser {
    QList<Entry> entries;
    std::optional<QString> pendingTitle;
    std::optional<QString> pendingArtist;

    void take(QStringView line, QByteArrayView bytes = {})
    {
        if (line.startsWith(infoTag)) {
            QString rest = line.toString();
            rest.remove(infoTag);
            const qsizetype comma = rest.lastIndexOf(u',');
            const QString piece = comma < 0 ? rest : rest.mid(comma + 1);
            const QStringList parts = piece.split(titleArtistSeparator);
            if (parts.size() >= 2) {
                pendingTitle = parts.first();
                pendingArtist = parts.last();
            }
            return;
        }
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        entries.append(Entry{line.toString(), std::exchange(pendingTitle, std::nullopt),
                             std::exchange(pendingArtist, std::nullopt), bytes.toByteArray()});
    }
};

void takeLines(QStringView text, Parser& parser)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineEnd(text[i]))
            continue;
        parser.take(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        parser.take(text.sliced(start));
}

} // namespace

QList<Entry> parse(QStringView text)
{
    Parser parser;
    takeLines(text, parser);
    return std::move(parser.entries);
}

QList<Entry> read(const QByteArray& bytes)
{
    return read(bytes, currentCodeset());
}

QList<Entry> read(const QByteArray& bytes, const QByteArray& localeCodeset)
{
    if (!isLegacy(bytes))
        return parse(decode(bytes, localeCodeset));
    const QByteArray encoding = legacyEncoding(bytes, localeCodeset);
    Parser parser;
    const auto takeLine = [&](QByteArrayView line) {
        QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless);
        const QString text = decoder.isValid() ? decodeWith(std::move(decoder), line) : QString::fromLatin1(line);
        // An encoding whose 0x85 is the next-line character ends lines there too, as Unicode
        // text does; such pieces have no bytes of their own.
        if (std::none_of(text.cbegin(), text.cend(), isLineEnd)) {
            parser.take(text, line);
            return;
        }
        takeLines(text, parser);
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        takeLine(QByteArrayView(bytes).sliced(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        takeLine(QByteArrayView(bytes).sliced(start));
    return std::move(parser.entries);
}

QByteArray write(const QList<Track>& tracks)
{
    QString text = header + u'\n';
    for (const Track& track : tracks) {
        if (track.path.isEmpty())
            continue;
        text += infoTag + durationText(track.duration) + u',';
        // Without both names the line names nobody, and the file's own tags serve on reading.
        if (!track.title.isNull() && !track.artist.isNull())
            text += withoutLineEnds(track.title) + titleArtistSeparator + withoutLineEnds(track.artist);
        text += u'\n';
        // A name with a line end in it would come back as two lines.
        if (std::any_of(track.path.cbegin(), track.path.cend(), isLineEnd))
            text += QString::fromLatin1(QUrl::fromLocalFile(track.path).toEncoded()) + u'\n';
        else
            text += track.path + u'\n';
    }
    return text.toUtf8();
}

QString decode(const QByteArray& bytes)
{
    return decode(bytes, currentCodeset());
}

QString decode(const QByteArray& bytes, const QByteArray& localeCodeset)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith(QStringDecoder(QStringDecoder::Utf16LE), QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith(QStringDecoder(QStringDecoder::Utf16BE), QByteArrayView(bytes).sliced(2));
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes);
    const QByteArray encoding = legacyEncoding(bytes, localeCodeset);
    if (QStringDecoder decoder(encoding.constData()); decoder.isValid())
        return decodeWith(std::move(decoder), bytes);
    return QString::fromLatin1(bytes);
}

std::expected<QString, platform::Error> readFile(const QString& path)
{
    const auto bytes = readBytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    return decode(*bytes);
}

std::expected<QByteArray, platform::Error> readBytes(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that opening a named pipe returns at once; fstat then refuses it.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(platform::PosixError::make(errno, path));
    struct stat status {};
    const bool statted = ::fstat(fd, &status) == 0;
    if (!statted || !S_ISREG(status.st_mode)) {
        const int error = !statted ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::unexpected(platform::PosixError::make(error, path));
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(platform::PosixError::make(error, path));
        }
        bytes.append(chunk, n);
    }
    ::close(fd);
    return bytes;
}

} // namespace ExtendedM3U
