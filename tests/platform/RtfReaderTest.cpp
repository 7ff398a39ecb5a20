#include "platform/ui/RtfReader.h"

#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

using platform::RtfCharFormat;
using platform::RtfParagraph;
using platform::RtfReader;
using Alignment = RtfParagraph::Alignment;

QString rtfFixture(const char* name)
{
    // WENDLE_SOURCE_DIR must expand to a string literal, which is pasted before the fixture folder
    // at compile time.
    return QStringLiteral(WENDLE_SOURCE_DIR "/tests/fixtures/rtf/") + QLatin1String(name);
}

QByteArray fixtureBytes(const char* name)
{
    QFile file(rtfFixture(name));
    // A missing fixture is reported as a test failure, and the empty readAll() result then reaches
    // the reader.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QStringList texts(const QList<RtfParagraph>& paragraphs)
{
    QStringList list;
    for (const auto& paragraph : paragraphs)
        list.append(paragraph.text());
    return list;
}

// The run of exactly that text, else the first run that holds it.
std::optional<platform::RtfRun> runWith(const QList<RtfParagraph>& paragraphs, const QString& text)
{
    // An exact match is tried across all paragraphs first, so a short text finds its own run
    // before any longer run that merely contains it.
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs)
            if (run.text == text)
                return run;
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs)
            if (run.text.contains(text))
                return run;
    return std::nullopt;
}

RtfCharFormat format(const QList<RtfParagraph>& paragraphs, const QString& text)
{
    const auto run = runWith(paragraphs, text);
    EXPECT_TRUE(run.has_value()) << text.toStdString();
    // After a failed lookup the default format is returned, so the checks that follow still run
    // and fail on their own.
    return run ? run->format : RtfCharFormat{};
}

TEST(RtfReader, ReadsWhatAWordProcessorWrote)
{
    const auto paragraphs = RtfReader::readFile(rtfFixture("written-by-libreoffice.rtf"));
    ASSERT_TRUE(paragraphs.has_value());
    EXPECT_EQ(texts(*paragraphs),
              (QStringList{QStringLiteral("Bold title"),
                           QStringLiteral("Plain, italic, underlined and bold italic words."),
                           QStringLiteral("Large and small text."), QStringLiteral("Red, blue and green."),
                           QStringLiteral("Visit the web site today."),
                           QStringLiteral(u"Café “quotes” — dash, Ελληνικά, Русский, 日本語.")}));
    EXPECT_EQ((*paragraphs)[0].alignment, Alignment::center);
    EXPECT_EQ((*paragraphs)[1].alignment, Alignment::left);

    EXPECT_TRUE(format(*paragraphs, "Bold title").bold);
    const RtfCharFormat plain = format(*paragraphs, "Plain, ");
    EXPECT_FALSE(plain.bold || plain.italic || plain.underline);
    EXPECT_EQ(plain.pointSize, 12);
    EXPECT_FALSE(plain.color.has_value());
    EXPECT_TRUE(plain.link.isEmpty());
    EXPECT_TRUE(format(*paragraphs, "italic").italic);
    EXPECT_FALSE(format(*paragraphs, "italic").bold);
    EXPECT_TRUE(format(*paragraphs, "underlined").underline);
    const RtfCharFormat both = format(*paragraphs, "bold italic");
    EXPECT_TRUE(both.bold && both.italic && !both.underline);
    EXPECT_EQ(format(*paragraphs, "Large").pointSize, 18);
    EXPECT_EQ(format(*paragraphs, "small").pointSize, 8);
    EXPECT_EQ(format(*paragraphs, "Red").color, QColor(255, 0, 0));
    EXPECT_EQ(format(*paragraphs, "blue").color, QColor(0, 0, 255));
    EXPECT_EQ(format(*paragraphs, "green").color, QColor(0, 128, 0));

    // The field's result text carries the link and the underline, while the text on either side
    // has no link.
    const RtfCharFormat link = format(*paragraphs, "the web site");
    EXPECT_EQ(link.link, QStringLiteral("https://audiowendle.org/"));
    EXPECT_TRUE(link.underline);
    EXPECT_TRUE(format(*paragraphs, " today.").link.isEmpty());
    EXPECT_TRUE(format(*paragraphs, "Visit ").link.isEmpty());
}

TEST(RtfReader, ReadsEscapesTheColourTableAndFields)
{
    const auto paragraphs = RtfReader::read(fixtureBytes("hand-made.rtf"));
    ASSERT_TRUE(paragraphs.has_value());
    // The last paragraph has no closing par and is still returned.
    EXPECT_EQ(texts(*paragraphs),
              (QStringList{QStringLiteral("Credits"), QStringLiteral(u"Café costs 5 € “quoted”"),
                           QStringLiteral("redblueautoclampedpast the table"),
                           QStringLiteral(u"€\uF0B7—x日"),
                           QStringLiteral(u"Braces { } and \\ backslash,\u00A0non\u2011breaking\ttab\u2028next line"),
                           QStringLiteral("the site and thanks"), QStringLiteral("italic nested backplain"),
                           QStringLiteral("last paragraph without a par")}));
    EXPECT_EQ((*paragraphs)[0].alignment, Alignment::center);
    EXPECT_EQ((*paragraphs)[1].alignment, Alignment::left);
    EXPECT_EQ(format(*paragraphs, "Credits").pointSize, 20);
    EXPECT_TRUE(format(*paragraphs, "Credits").bold);
    EXPECT_FALSE(format(*paragraphs, "Caf").bold);

    EXPECT_EQ(format(*paragraphs, "red").color, QColor(255, 0, 0));
    EXPECT_EQ(format(*paragraphs, "blue").color, QColor(0, 128, 255));
    // "auto" and "past the table" read with no colour at all, while "clamped" still gets one.
    EXPECT_FALSE(format(*paragraphs, "auto").color.has_value());
    EXPECT_EQ(format(*paragraphs, "clamped").color, QColor(255, 0, 7));
    EXPECT_FALSE(format(*paragraphs, "past the table").color.has_value());

    const RtfCharFormat site = format(*paragraphs, "the site");
    EXPECT_EQ(site.link, QStringLiteral("https://audiowendle.org/"));
    EXPECT_TRUE(site.underline);
    EXPECT_EQ(site.color, QColor(0, 128, 255));
    EXPECT_TRUE(format(*paragraphs, " and ").link.isEmpty());
    // A field may also link to an anchor inside the document, and the target is kept as written.
    EXPECT_EQ(format(*paragraphs, "thanks").link, QStringLiteral("#thanks"));

    EXPECT_TRUE(format(*paragraphs, "italic ").italic);
    EXPECT_TRUE(format(*paragraphs, "nested").italic && format(*paragraphs, "nested").bold);
    EXPECT_FALSE(format(*paragraphs, " back").bold);
    EXPECT_FALSE(format(*paragraphs, "plain").italic);
}

TEST(RtfReader, EscapesFollowTheDocumentsCodePage)
{
    // The fixture declares its own code page, and its escaped bytes decode through it.
    const auto cyrillic = RtfReader::read(fixtureBytes("code-page-1251.rtf"));
    ASSERT_TRUE(cyrillic.has_value());
    EXPECT_EQ(texts(*cyrillic), QStringList{QStringLiteral(u"Привет")});

    struct Case {
        const char* rtf;
        const char16_t* text;
    };
    const Case cases[] = {
        {R"({\rtf1\ansi \'e9\'80\par})", u"é€"},
        {R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b\par})", u"日本"},
        {R"({\rtf1\mac \'8e\par})", u"é"},
        {R"({\rtf1\ansi\ansicpg99999 caf\'e9\par})", u"café"},
        {R"({\rtf1 \u-4\'3f\u1044\'3f?\par})", u"\uFFFCД?"},
    };
    for (const Case& c : cases) {
        const auto paragraphs = RtfReader::read(c.rtf);
        ASSERT_TRUE(paragraphs.has_value()) << c.rtf;
        EXPECT_EQ(texts(*paragraphs), QStringList{QString::fromUtf16(c.text)}) << c.rtf;
    }
}

TEST(RtfReader, MalformedInputGivesNothing)
{
    // Empty text, a wrong header word, unbalanced braces both ways, text after the close, a
    // trailing backslash, cut or invalid hex escapes, a \bin longer than the bytes left, an
    // overlong numeric parameter and an overlong control word.
    const char* const cases[] = {
        "",
        "plain text",
        "{\\rtx1 text}",
        "{\\rtf1 text",
        "{\\rtf1 {\\b text}",
        "{\\rtf1 text}}",
        "{\\rtf1 text} trailing",
        "{\\rtf1 text\\",
        "{\\rtf1 \\'4",
        "{\\rtf1 \\'zz}",
        "{\\rtf1 \\bin99 ab}",
        "{\\rtf1 \\fs12345678901 big}",
        "{\\rtf1 \\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa word}",
    };
    for (const char* rtf : cases)
        EXPECT_FALSE(RtfReader::read(rtf).has_value()) << rtf;
    // 2000 nested groups inside the document are refused. The braces balance, so the depth itself
    // is what is refused.
    EXPECT_FALSE(RtfReader::read(QByteArray(2000, '{').prepend("{\\rtf1 ") + QByteArray(2001, '}')).has_value());
    EXPECT_FALSE(RtfReader::readFile(rtfFixture("no-such-file.rtf")).has_value());

    // What is well formed, however odd, still reads.
    EXPECT_TRUE(RtfReader::read(QByteArray("  {\\rtf1}\n\0", 11)).has_value());
    // An empty document gives zero paragraphs, not nothing.
    EXPECT_EQ(RtfReader::read("{\\rtf1}")->size(), 0);
    // \bin3 takes the next three bytes, {, } and the backslash, as raw data, so they neither open
    // a group nor start a control word.
    EXPECT_TRUE(RtfReader::read("{\\rtf1 \\bin3 {}\\ text}").has_value());
}

TEST(RtfReader, EveryTruncationOfARealFileGivesNothing)
{
    const QByteArray whole = fixtureBytes("written-by-libreoffice.rtf");
    const qsizetype end = whole.lastIndexOf('}');
    ASSERT_GT(end, 0);
    // Lengths run up to but not including the final brace, so every prefix lacks its close and
    // must be refused.
    for (qsizetype length = 0; length <= end; ++length)
        ASSERT_FALSE(RtfReader::read(whole.left(length)).has_value()) << length;
}

TEST(RtfReader, FillsATextDocument)
{
    const auto paragraphs = RtfReader::read(fixtureBytes("hand-made.rtf"));
    ASSERT_TRUE(paragraphs.has_value());
    QTextDocument document;
    // Old text is set first, so the test can show that fill replaces it.
    document.setPlainText(QStringLiteral("old content"));
    RtfReader::fill(document, *paragraphs);
    EXPECT_EQ(document.blockCount(), paragraphs->size());
    EXPECT_EQ(document.firstBlock().text(), QStringLiteral("Credits"));
    // Only the horizontal bits are compared, because other alignment flags may also be set.
    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_FALSE(document.toPlainText().contains(QStringLiteral("old content")));

    const QTextBlock first = document.firstBlock();
    const QTextCharFormat title = first.begin().fragment().charFormat();
    EXPECT_EQ(title.fontWeight(), QFont::Bold);
    EXPECT_EQ(title.fontPointSize(), 20);

    bool foundLink = false;
    // Walks every fragment of every block. The link run must come out as a fragment of its own,
    // with its anchor, target and colour.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == QStringLiteral("the site")) {
                foundLink = true;
                EXPECT_TRUE(it.fragment().charFormat().isAnchor());
                EXPECT_EQ(it.fragment().charFormat().anchorHref(), QStringLiteral("https://audiowendle.org/"));
                EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(0, 128, 255));
            }
    EXPECT_TRUE(foundLink);
}

} // namespace
