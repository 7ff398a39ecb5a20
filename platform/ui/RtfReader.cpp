/*
 * Parses RTF bytes into paragraphs of formatted runs and can render them into a QTextDocument.
 * Parser reads the bytes once. Each '{' pushes a copy of the current GroupState and each '}' pops
 * it, so formatting and destination changes end with their group. Text bytes collect in pending_
 * and are decoded with the current code page whenever a control or group boundary flushes them,
 * then go to the current run or field instruction. Colour table entries fill colors_ for \cf. A
 * closed field instruction becomes a link on the enclosing group, which the field's result group
 * inherits.
 */
#include "platform/ui/RtfReader.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>
#include <unordered_set>

namespace platform {

QString RtfParagraph::text() const
{
    QString text;
    for (const RtfRun& run : runs)
        text += run.text;
    return text;
}

namespace {

// Deeper nesting than any writer produces; it bounds the state kept for a hostile file.
constexpr qsizetype maximumDepth = 1000;
// RTF's own limits on a control word.
constexpr int maximumWordLength = 32;
constexpr int maximumParameterDigits = 10;

// Where decoded text goes: text adds to the paragraph's runs, fieldInstruction adds to
// instruction_, and colorTable and skipped drop it.
enum class Destination { text, skipped, colorTable, fieldInstruction };

struct GroupState {
    RtfCharFormat format;
    RtfParagraph::Alignment alignment = RtfParagraph::Alignment::left;
    Destination destination = Destination::text;
    int unicodeSkip = 1;
    // The group that opened a field instruction; its end reads the instruction.
    bool opensInstruction = false;
};

// Destinations whose content is never text, also when a writer leaves out the \*.
const std::unordered_set<QByteArray>& skippedDestinations()
{
    // Built once on first use; a lookup matches the exact control word.
    static const std::unordered_set<QByteArray> words = {
        "fonttbl", "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf", "footer", "footerl",
        "footerr", "footerf", "footnote", "annotation", "object", "listtable", "listoverridetable", "revtbl",
        "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore",
        "filetbl", "pgdsctbl", "private", "bkmkstart", "bkmkend", "txe", "xe", "tc", "nonshppict", "shp",
        "shpinst", "do", "template", "userprops", "docvar", "author", "operator", "title", "subject", "comment",
        "keywords", "doccomm", "company", "category", "creatim", "revtim", "printim", "buptim", "falt", "panose",
        "atnid", "atnauthor", "atrfstart", "atrfend", "mmathPr", "formfield", "datafield", "wgrffmtfilter",
        "pgptbl", "protusertbl", "passwordhash", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn"};
    return words;
}

bool isUnderlineOn(const QByteArray& word)
{
    // Any of these words turns underline on, or off when its parameter is 0.
    static const std::unordered_set<QByteArray> words = {
        "ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
        "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave"};
    return words.contains(word);
}

// 65001 selects UTF-8 and 10000 "macintosh"; any other page tries the names "windows-N", "cpN" and
// "IBMN" in that order and takes the first decoder Qt accepts.
QStringDecoder decoderForCodePage(int codePage)
{
    if (codePage == 65001)
        return QStringDecoder(QStringDecoder::Utf8);
    if (codePage == 10000)
        return QStringDecoder("macintosh");
    for (const char* prefix : {"windows-", "cp", "IBM"}) {
        QStringDecoder decoder((QByteArray(prefix) + QByteArray::number(codePage)).constData());
        if (decoder.isValid())
            return decoder;
    }
    // RTF's default; a file naming a code page we cannot decode still shows its ASCII.
    return QStringDecoder("windows-1252");
}

// Returns -1 for a non-hex character, so a \' escape without two hex digits can be rejected.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The target of a field instruction such as HYPERLINK "https://x" or HYPERLINK \l "mark";
// empty for any other field.
QString hyperlinkTarget(const QString& instruction)
{
    // Splits the instruction into arguments: a quoted string without its quotes (an unclosed quote
    // takes the rest of the text), or a run of non-space characters. For example HYPERLINK \l
    // "mark" gives [HYPERLINK, \l, mark].
    QStringList arguments;
    const QString text = instruction.trimmed();
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        QString argument;
        if (text[i] == u'"') {
            const qsizetype end = text.indexOf(u'"', i + 1);
            argument = text.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? text.size() : end + 1;
        } else {
            const qsizetype start = i;
            while (i < text.size() && !text[i].isSpace())
                ++i;
            argument = text.mid(start, i - start);
        }
        arguments.append(argument);
    }
    if (arguments.isEmpty() || arguments.first().compare(QLatin1String("HYPERLINK"), Qt::CaseInsensitive) != 0)
        return {};
    QString target;
    QString anchor;
    for (qsizetype k = 1; k < arguments.size(); ++k) {
        const QString& argument = arguments[k];
        if (argument.startsWith(u'\\')) {
            // Switches with an argument: \l names a bookmark, \o a tip, \t a frame.
            if (argument.size() == 2 && QStringLiteral("lot").contains(argument[1].toLower()) &&
                k + 1 < arguments.size()) {
                if (argument[1].toLower() == u'l')
                    anchor = arguments[k + 1];
                ++k;
            }
            continue;
        }
        // The first argument that is not a switch is the target; later ones are ignored.
        if (target.isEmpty())
            target = argument;
    }
    // With both parts, "a" and anchor "b" give "a#b"; with only \l "mark" the result is "#mark".
    if (!anchor.isEmpty())
        target += u'#' + anchor;
    return target;
}

class Parser {
public:
    // data_ refers to the caller's array, so the Parser must not outlive it. Decoding starts in
    // code page 1252 until a document word changes it.
    explicit Parser(const QByteArray& data) : data_(data), decoder_(decoderForCodePage(1252)) {}

    // Leading whitespace is allowed before "{\rtf". Parsing ends when the outermost group closes;
    // a stray '}' closes it early, and the text left after it then fails finish.
    std::optional<QList<RtfParagraph>> run()
    {
        qsizetype start = 0;
        while (start < data_.size() && isSpace(data_[start]))
            ++start;
        if (!data_.mid(start, 5).startsWith("{\\rtf"))
            return std::nullopt;
        position_ = start;
        while (position_ < data_.size()) {
            const char c = data_[position_++];
            if (c == '{') {
                if (!openGroup())
                    return std::nullopt;
            } else if (c == '}') {
                closeGroup();
                if (stack_.isEmpty())
                    return finish();
            } else if (c == '\\') {
                if (!control())
                    return std::nullopt;
            } else if (c == '\r' || c == '\n' || c == '\0') {
                continue;
            } else {
                textByte(c);
            }
        }
        // Truncated: the outer group never closed.
        return std::nullopt;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

    GroupState& state() { return stack_.last(); }

    bool openGroup()
    {
        flush();
        skipping_ = 0;
        if (stack_.size() >= maximumDepth)
            return false;
        GroupState inner = stack_.isEmpty() ? GroupState{} : state();
        inner.opensInstruction = false;
        stack_.append(inner);
        groupStart_ = true;
        ignorable_ = false;
        return true;
    }

    void closeGroup()
    {
        flush();
        skipping_ = 0;
        // Text left after the last \par is kept as a final paragraph when the outermost group
        // closes.
        if (stack_.size() == 1 && !paragraph_.runs.isEmpty())
            endParagraph();
        const GroupState closed = stack_.takeLast();
        groupStart_ = false;
        ignorable_ = false;
        // For {\field{\*\fldinst HYPERLINK "u"}{\fldrslt text}} the link goes on the \field
        // group's format. The \fldrslt group copies it, and it ends when \field closes.
        if (closed.opensInstruction && !stack_.isEmpty()) {
            const QString target = hyperlinkTarget(instruction_);
            instruction_.clear();
            // The field's result, a sibling group after the instruction, inherits the link.
            if (!target.isEmpty())
                state().format.link = target;
        }
        // A colour entry with no trailing ';' is still recorded when its table group closes into a
        // group outside the table.
        if (closed.destination == Destination::colorTable && !stack_.isEmpty() &&
            state().destination != Destination::colorTable && entryStarted_)
            endColorEntry();
    }

    // Only whitespace may follow the outermost '}'; anything else rejects the whole document.
    std::optional<QList<RtfParagraph>> finish()
    {
        for (qsizetype i = position_; i < data_.size(); ++i)
            if (!isSpace(data_[i]))
                return std::nullopt;
        return paragraphs_;
    }

    // A text byte, or one given as \'hh, in the document's code page.
    void textByte(char c)
    {
        // While fallback characters are being dropped, each text byte counts as one, and so does a
        // \'hh byte. In the colour table only ';' matters, ending an entry. Other bytes are
        // buffered so a multibyte sequence decodes as a whole.
        if (skipping_ > 0) {
            --skipping_;
            return;
        }
        if (state().destination == Destination::colorTable) {
            if (c == ';')
                endColorEntry();
            return;
        }
        pending_.append(c);
    }

    void flush()
    {
        if (pending_.isEmpty())
            return;
        // Each batch is decoded on its own, with no decoder state carried over from the previous
        // batch.
        decoder_.resetState();
        const QString text = decoder_.decode(pending_);
        pending_.clear();
        append(text);
    }

    void append(const QString& text)
    {
        if (text.isEmpty() || stack_.isEmpty())
            return;
        switch (state().destination) {
        case Destination::text:
            // Merging into the last run when formats are equal keeps neighbouring text of one
            // format in a single run.
            if (!paragraph_.runs.isEmpty() && paragraph_.runs.last().format == state().format)
                paragraph_.runs.last().text += text;
            else
                paragraph_.runs.append(RtfRun{text, state().format});
            break;
        case Destination::fieldInstruction:
            instruction_ += text;
            break;
        case Destination::colorTable:
        case Destination::skipped:
            break;
        }
    }

    // The alignment in force when the paragraph ends applies to the whole paragraph, so a \qc
    // anywhere before \par centres it. Paragraphs with no runs are kept, so \par\par yields an
    // empty one.
    void endParagraph()
    {
        paragraph_.alignment = state().alignment;
        paragraphs_.append(paragraph_);
        paragraph_ = RtfParagraph{};
    }

    void endColorEntry()
    {
        // An entry with no \red, \green or \blue becomes none, the table's "auto" colour. For
        // example {\colortbl;\red255\green0\blue0;} gives [none, red], so \cf1 is red.
        colors_.append(entryStarted_ ? std::optional<QColor>(QColor(red_, green_, blue_)) : std::nullopt);
        entryStarted_ = false;
        red_ = green_ = blue_ = 0;
    }

    // After a backslash.
    bool control()
    {
        // A backslash as the last byte rejects the document.
        if (position_ >= data_.size())
            return false;
        const char c = data_[position_];
        if (isLetter(c))
            return controlWord();
        ++position_;
        if (c == '\'') {
            if (position_ + 2 > data_.size())
                return false;
            const int high = hexValue(data_[position_]);
            const int low = hexValue(data_[position_ + 1]);
            if (high < 0 || low < 0)
                return false;
            position_ += 2;
            // A hex-escaped byte takes the same path as a literal byte, including the count of
            // fallback characters.
            if (state().destination != Destination::skipped)
                textByte(char(high * 16 + low));
            return true;
        }
        // \* only marks the next control word; apply decides whether that makes the group skipped.
        if (c == '*') {
            ignorable_ = true;
            return true;
        }
        groupStart_ = false;
        if (state().destination == Destination::skipped)
            return true;
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        switch (c) {
        // Escaped braces and backslashes are literal bytes, buffered with the surrounding text.
        case '\\':
        case '{':
        case '}':
            textByte(c);
            break;
        case '~':
            // Flushing first keeps the inserted character after the text buffered before it.
            flush();
            append(QString(QChar(0x00a0)));
            break;
        case '_':
            flush();
            append(QString(QChar(0x2011)));
            break;
        // A backslash before a line break ends the paragraph, as \par does.
        case '\r':
        case '\n':
            flush();
            if (state().destination == Destination::text)
                endParagraph();
            break;
        default:
            // \- (an optional hyphen), \: (an index entry) and symbols of no meaning here.
            break;
        }
        return true;
    }

    bool controlWord()
    {
        const qsizetype wordStart = position_;
        while (position_ < data_.size() && isLetter(data_[position_]))
            ++position_;
        if (position_ - wordStart > maximumWordLength)
            return false;
        const QByteArray word = data_.mid(wordStart, position_ - wordStart);
        std::optional<qint64> parameter;
        bool negative = false;
        if (position_ < data_.size() && data_[position_] == '-' && position_ + 1 < data_.size() &&
            isDigit(data_[position_ + 1])) {
            negative = true;
            ++position_;
        }
        if (position_ < data_.size() && isDigit(data_[position_])) {
            const qsizetype digitsStart = position_;
            qint64 value = 0;
            while (position_ < data_.size() && isDigit(data_[position_])) {
                value = value * 10 + (data_[position_] - '0');
                ++position_;
                if (position_ - digitsStart > maximumParameterDigits)
                    return false;
            }
            parameter = negative ? -value : value;
        }
        if (position_ < data_.size() && data_[position_] == ' ')
            ++position_;
        // Capturing and clearing these means they apply only to the first word after '{' or after
        // \*.
        const bool atGroupStart = groupStart_;
        const bool ignorable = ignorable_;
        groupStart_ = false;
        ignorable_ = false;
        // Ten digits can exceed int, so the value is clamped: 9999999999 becomes 2147483647. No
        // parameter gives 0.
        const int value =
            parameter ? int(std::clamp<qint64>(*parameter, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
                      : 0;

        // \bin is handled before the skipped check, so its bytes are passed over even in a skipped
        // group and are never read as braces or text. A negative length, or one longer than the
        // data left, rejects the document.
        if (word == "bin") {
            // Binary data follows the delimiter; it is never text.
            if (value < 0 || value > data_.size() - position_)
                return false;
            position_ += value;
            return true;
        }
        // In a skipped group every word is ignored, including destination words. Nested groups
        // copy the skipped destination, so this lasts until the group closes.
        if (state().destination == Destination::skipped)
            return true;
        // Flushing before the word takes effect gives pending text the format in force before it.
        flush();
        if (skipping_ > 0 && word != "u") {
            --skipping_;
            return true;
        }
        return apply(word, parameter.has_value(), value, atGroupStart, ignorable);
    }

    // Checks run in this order: known destinations, the \* rule, skipped destinations, colour
    // components, code pages, Unicode, then character, paragraph and special-character words.
    // Unknown words are ignored, and every path returns true.
    bool apply(const QByteArray& word, bool hasParameter, int value, bool atGroupStart, bool ignorable)
    {
        GroupState& s = state();
        // Destinations.
        if (word == "colortbl") {
            s.destination = Destination::colorTable;
            return true;
        }
        // Checked before the \* rule, so {\*\fldinst ...} is read rather than skipped. The
        // instruction text restarts empty.
        if (word == "fldinst") {
            s.destination = Destination::fieldInstruction;
            s.opensInstruction = true;
            instruction_.clear();
            return true;
        }
        // Inside an instruction these words keep the group collecting instruction text; anywhere
        // else they make it text.
        if (word == "fldrslt" || word == "field") {
            if (s.destination != Destination::fieldInstruction)
                s.destination = Destination::text;
            return true;
        }
        // \* directly before a group's first word skips the whole group when that word is not one
        // handled above.
        if (ignorable && atGroupStart) {
            s.destination = Destination::skipped;
            return true;
        }
        if (skippedDestinations().contains(word)) {
            s.destination = Destination::skipped;
            return true;
        }
        // Inside the colour table only red, green and blue matter. Each is clamped to 0..255, so
        // \red300 gives 255, and marks the entry started.
        if (s.destination == Destination::colorTable) {
            const int component = std::clamp(value, 0, 255);
            if (word == "red")
                red_ = component;
            else if (word == "green")
                green_ = component;
            else if (word == "blue")
                blue_ = component;
            else
                return true;
            entryStarted_ = true;
            return true;
        }

        // Document.
        if (word == "ansicpg") {
            // The new decoder applies to all text from here on; earlier text was already flushed
            // with the old one.
            decoder_ = decoderForCodePage(value);
            return true;
        }
        if (word == "ansi") {
            decoder_ = decoderForCodePage(1252);
            return true;
        }
        if (word == "mac") {
            decoder_ = decoderForCodePage(10000);
            return true;
        }
        if (word == "pc") {
            decoder_ = decoderForCodePage(437);
            return true;
        }
        if (word == "pca") {
            decoder_ = decoderForCodePage(850);
            return true;
        }

        // Unicode.
        if (word == "uc") {
            s.unicodeSkip = std::max(0, value);
            return true;
        }
        if (word == "u") {
            const char16_t unit = char16_t(value < 0 ? value + 65536 : value);
            append(QString(QChar(unit)));
            skipping_ = s.unicodeSkip;
            return true;
        }

        // Characters.
        const bool on = !hasParameter || value != 0;
        if (word == "b") {
            s.format.bold = on;
        } else if (word == "i") {
            s.format.italic = on;
        } else if (word == "ulnone") {
            s.format.underline = false;
        } else if (isUnderlineOn(word)) {
            s.format.underline = on;
        } else if (word == "fs") {
            if (hasParameter && value > 0)
                s.format.pointSize = value / 2.0;
        } else if (word == "cf") {
            // The index refers to the entries read so far. An index out of range, or one pointing
            // at an "auto" entry, leaves the run in the view's own colour.
            s.format.color = value >= 0 && value < colors_.size() ? colors_[value] : std::nullopt;
        } else if (word == "plain") {
            // \plain resets character formatting but keeps the link, so text of a field result
            // stays linked.
            const QString link = s.format.link;
            s.format = RtfCharFormat{};
            s.format.link = link;
        }
        // Paragraphs.
        else if (word == "par" || word == "sect" || word == "page" || word == "row") {
            // These end a paragraph only in text; in an instruction or colour table they do
            // nothing.
            if (s.destination == Destination::text)
                endParagraph();
        } else if (word == "pard") {
            s.alignment = RtfParagraph::Alignment::left;
        } else if (word == "ql") {
            s.alignment = RtfParagraph::Alignment::left;
        } else if (word == "qc") {
            s.alignment = RtfParagraph::Alignment::center;
        } else if (word == "qr") {
            s.alignment = RtfParagraph::Alignment::right;
        } else if (word == "qj") {
            s.alignment = RtfParagraph::Alignment::justified;
        }
        // Special characters.
        else if (word == "line") {
            // A line break inside the paragraph, kept as U+2028.
            append(QString(QChar(0x2028)));
        } else if (word == "tab" || word == "cell") {
            append(QStringLiteral("\t"));
        } else if (word == "emdash") {
            append(QString(QChar(0x2014)));
        } else if (word == "endash") {
            append(QString(QChar(0x2013)));
        } else if (word == "bullet") {
            append(QString(QChar(0x2022)));
        } else if (word == "lquote") {
            append(QString(QChar(0x2018)));
        } else if (word == "rquote") {
            append(QString(QChar(0x2019)));
        } else if (word == "ldblquote") {
            append(QString(QChar(0x201c)));
        } else if (word == "rdblquote") {
            append(QString(QChar(0x201d)));
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            append(QStringLiteral(" "));
        }
        return true;
    }

    const QByteArray& data_;
    qsizetype position_ = 0;
    QList<GroupState> stack_;
    // groupStart_ is true from a '{' until the next control word or symbol. ignorable_ is set by
    // \* and cleared by the next word or group boundary.
    bool groupStart_ = false;
    bool ignorable_ = false;
    // Fallback characters still to drop after a \u.
    int skipping_ = 0;
    // Decoder for the current code page.
    QStringDecoder decoder_;
    // Text bytes not yet decoded.
    QByteArray pending_;
    // Colour table entries in order; none marks an "auto" entry.
    QList<std::optional<QColor>> colors_;
    // Components of the colour entry being read; entryStarted_ tells whether any component was
    // given.
    bool entryStarted_ = false;
    int red_ = 0;
    int green_ = 0;
    int blue_ = 0;
    // Text of the current field instruction.
    QString instruction_;
    // The paragraph being built; endParagraph moves it to paragraphs_.
    RtfParagraph paragraph_;
    QList<RtfParagraph> paragraphs_;
};

// Left, and any value not listed, maps to AlignLeft.
Qt::Alignment qtAlignment(RtfParagraph::Alignment alignment)
{
    switch (alignment) {
    case RtfParagraph::Alignment::center:
        return Qt::AlignHCenter;
    case RtfParagraph::Alignment::right:
        return Qt::AlignRight;
    case RtfParagraph::Alignment::justified:
        return Qt::AlignJustify;
    case RtfParagraph::Alignment::left:
        break;
    }
    return Qt::AlignLeft;
}

} // namespace

std::optional<QList<RtfParagraph>> RtfReader::read(const QByteArray& data)
{
    // Uses a new Parser for each call.
    return Parser(data).run();
}

std::optional<QList<RtfParagraph>> RtfReader::readFile(const QString& path)
{
    // Reads the whole file into memory; a file that cannot be opened gives none.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return read(file.readAll());
}

void RtfReader::fill(QTextDocument& document, const QList<RtfParagraph>& paragraphs)
{
    document.clear();
    QTextCursor cursor(&document);
    // A single edit block makes the replacement one undo step.
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        QTextBlockFormat block;
        block.setAlignment(qtAlignment(paragraphs[i].alignment));
        // The first paragraph reuses the block left by clear(), so the document has no empty
        // leading block. Each later paragraph starts a new block.
        if (i == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        for (const RtfRun& run : paragraphs[i].runs) {
            // A fresh format for each run, so no formatting carries over between runs. The
            // foreground is set only when the run has a colour; otherwise the view's own colour
            // applies.
            QTextCharFormat format;
            format.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(run.format.italic);
            format.setFontUnderline(run.format.underline);
            format.setFontPointSize(run.format.pointSize);
            if (run.format.color)
                format.setForeground(*run.format.color);
            if (!run.format.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.format.link);
            }
            cursor.insertText(run.text, format);
        }
    }
    cursor.endEditBlock();
}

} // namespace platform
