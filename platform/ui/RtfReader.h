#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

class QTextDocument;

namespace platform {

// Character formatting of one run of rich text. A point size of 12 and no colour are what
// a run has when the file states nothing.
struct RtfCharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double pointSize = 12;
    // None: the text view's own colour (the colour table's "auto" entry, or no \cf).
    std::optional<QColor> color;
    // The target of the HYPERLINK field the run belongs to; empty outside links.
    QString link;

    bool operator==(const RtfCharFormat&) const = default;
};

struct RtfRun {
    QString text;
    RtfCharFormat format;

    bool operator==(const RtfRun&) const = default;
};

struct RtfParagraph {
    enum class Alignment { left, center, right, justified };
    Alignment alignment = Alignment::left;
    // Neighbouring text of equal format is one run; a line break inside a paragraph is
    // U+2028, as in Qt's text documents.
    QList<RtfRun> runs;

    QString text() const;
};

// Rich text read from an RTF file: what a credits or read-me text needs (paragraphs and
// their alignment, bold, italic, underline, font sizes, the colour table, HYPERLINK
// fields, \u and \' escapes in the document's code page). Groups it does not know, and
// those marked \*, are skipped; font families, styles, pictures and tables are not read.
class RtfReader {
public:
    // None for anything that is not a whole RTF document: no "{\rtf" at the start, a group
    // left open (a truncated file), a stray closing brace or text after the last one, a
    // backslash at the end, an escape without its two hex digits, nesting beyond reason.
    static std::optional<QList<RtfParagraph>> read(const QByteArray& data);
    // None as well when the file cannot be read.
    static std::optional<QList<RtfParagraph>> readFile(const QString& path);

    // Replaces the document's content with the paragraphs.
    static void fill(QTextDocument& document, const QList<RtfParagraph>& paragraphs);
};

} // namespace platform
