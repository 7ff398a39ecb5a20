/*
 * Checks the property-list reader and writer in both XML and binary form. It covers round trips of
 * every supported value type and refusal of malformed input. It also covers the maxNesting depth
 * limit and the isSafeToParse pre-check, which rejects XML whose depth could be hidden from a
 * scan. The last group covers binary strings read by length and limits on shared object
 * references. Nested and referenced inputs come from the testing_support fixture helpers. read is
 * given no format, so it tells the forms apart from the bytes.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/PropertyListScan.h"
#include "tests/support/PropertyListFixtures.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>
#include <gtest/gtest.h>

using platform::PropertyList::Format;
namespace PropertyList = platform::PropertyList;
using testing_support::nestedXmlArrays;

namespace {

QVariant sample()
{
    // One value of each type: non-ASCII and markup characters, an integer beyond 32 bits, data
    // with a NUL and high bytes, a UTC date on a leap day, a nested list and an empty dictionary.
    return QVariantMap{
        {"text", QStringLiteral("Grüße <&>")},
        {"integer", qint64(-9000000000)},
        {"real", 2.5},
        {"yes", true},
        {"no", false},
        {"data", QByteArray("\x00\x7f\xff", 3)},
        {"date", QDateTime(QDate(2024, 2, 29), QTime(12, 30, 15), Qt::UTC)},
        {"list", QVariantList{1, QStringLiteral("two"), QVariantList{3.0}}},
        {"empty", QVariantMap{}},
    };
}

TEST(PropertyList, RoundTripsEveryTypeInBothFormats)
{
    for (Format format : {Format::Xml, Format::Binary}) {
        const auto bytes = PropertyList::write(sample(), format);
        ASSERT_TRUE(bytes.has_value());
        const auto back = PropertyList::read(*bytes);
        ASSERT_TRUE(back.has_value());
        const QVariantMap map = back->toMap();
        const QVariantMap original = sample().toMap();
        // QVariantMap returns its keys sorted, so equal lists mean the same set of keys.
        EXPECT_EQ(map.keys(), original.keys());
        EXPECT_EQ(map.value("text").toString(), original.value("text").toString());
        EXPECT_EQ(map.value("integer").toLongLong(), -9000000000);
        EXPECT_EQ(map.value("real").toDouble(), 2.5);
        // The type is checked as well as the value, so a boolean read back as an integer would
        // fail here.
        EXPECT_EQ(map.value("yes").typeId(), QMetaType::Bool);
        EXPECT_TRUE(map.value("yes").toBool());
        EXPECT_FALSE(map.value("no").toBool());
        EXPECT_EQ(map.value("data").toByteArray(), QByteArray("\x00\x7f\xff", 3));
        EXPECT_EQ(map.value("date").toDateTime(), original.value("date").toDateTime());
        EXPECT_EQ(map.value("list").toList().size(), 3);
        EXPECT_EQ(map.value("list").toList().at(2).toList().at(0).toDouble(), 3.0);
    }
}

TEST(PropertyList, ReadsAHandWrittenXmlList)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Flat</key><array><real>0</real><integer>-3</integer></array></dict></plist>)";
    const auto value = PropertyList::read(xml);
    ASSERT_TRUE(value.has_value());
    const QVariantList gains = value->toMap().value("Flat").toList();
    ASSERT_EQ(gains.size(), 2);
    EXPECT_EQ(gains[1].toLongLong(), -3);
}

TEST(PropertyList, MalformedInputYieldsNothing)
{
    // Empty bytes, text in neither form, an unclosed dict, a binary header with too few bytes
    // after it, a binary header followed only by zeros, and a mismatched close tag.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("not a plist at all"),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("bplist00\xff\xff\xff", 11),
        QByteArray("bplist00") + QByteArray(40, '\0'),
        QByteArray("<plist><array><integer>1</integer></dict></plist>"),
    };
    for (const QByteArray& bytes : cases)
        EXPECT_FALSE(PropertyList::read(bytes).has_value()) << bytes.toHex().toStdString();
    EXPECT_FALSE(PropertyList::readFile("/nonexistent/file.plist").has_value());
}

TEST(PropertyList, NestingReadsUpToTheLimitAndNoFurther)
{
    using PropertyList::maxNesting;
    for (const bool binary : {false, true}) {
        for (const int depth : {maxNesting, maxNesting + 1}) {
            SCOPED_TRACE((binary ? "binary, depth " : "XML, depth ") + std::to_string(depth));
            // Each depth is built in both forms: maxNesting levels read, and one more is refused.
            const auto value = PropertyList::read(binary ? testing_support::nestedBinaryArrays(depth)
                                                         : testing_support::nestedXmlArrays(depth, true));
            ASSERT_EQ(value.has_value(), depth <= maxNesting);
            if (!value)
                continue;
            int levels = 0;
            // Walks down through each first element until a list is empty. The nested arrays give
            // one level per step, so the count equals the depth that was built.
            for (QVariant level = *value; !level.toList().isEmpty(); level = level.toList().first())
                ++levels;
            EXPECT_EQ(levels, depth);
        }
    }
}

TEST(PropertyList, OrdinaryXmlStillReads)
{
    // A DOCTYPE, a comment and a CDATA section holding tag-like text, and escaped entities must
    // not upset either the parser or the nesting scan.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- a comment with </array> and <dict> in it -->
<plist version="1.0">
<dict>
    <key>it's</key><string>"quoted" &amp; 'apostrophes' > &lt;</string>
    <key>cdata</key><string><![CDATA[<array></dict>]]></string>
    <key>flags</key><array><true/><false/><array/><dict/></array>
</dict>
</plist>
)";
    const auto value = PropertyList::read(xml);
    ASSERT_TRUE(value.has_value());
    const QVariantMap map = value->toMap();
    EXPECT_EQ(map.value("it's").toString(), QStringLiteral("\"quoted\" & 'apostrophes' > <"));
    EXPECT_EQ(map.value("cdata").toString(), QStringLiteral("<array></dict>"));
    // Four entries: true, false, an empty array and an empty dict.
    EXPECT_EQ(map.value("flags").toList().size(), 4);
}

TEST(PropertyList, XmlThatCouldHideItsNestingIsRefusedBeforeParsing)
{
    // Ten levels past the limit, so each case that hides its nesting is too deep once the nesting
    // is counted properly.
    const int depth = PropertyList::maxNesting + 10;
    auto nested = [depth](const QByteArray& open) {
        // Repeats open depth times before the real closes, so a scan fooled by a hidden close tag
        // would undercount the depth.
        return "<plist>" + open.repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>";
    };
    const struct {
        const char* what;
        QByteArray bytes;
        bool safe;
    } cases[] = {
        {"plain nesting below the limit", nestedXmlArrays(PropertyList::maxNesting, true), true},
        {"plain nesting beyond it", nested("<array>"), false},
        {"close tags in comments", nested("<array><!-- </array> -->"), false},
        {"close tags in CDATA", nested("<array><![CDATA[</array>]]>"), false},
        // Readers differ on where a tag with a quoted bracket ends.
        {"a quoted bracket", nested("<array a=\"/>\">"), false},
        {"a quoted close tag", "<plist><array x='</array>'></array></plist>", false},
        {"a close tag matching nothing", "<plist><array></dict></array></plist>", false},
        // XML has no U+0000; libplist would keep it in a key.
        {"a raw U+0000", QByteArray("<plist><dict><key>a\0b</key><true/></dict></plist>", 48), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PropertyList::isSafeToParse(c.bytes), c.safe) << c.what;
}

TEST(PropertyList, BinaryStringsReadByTheirLength)
{
    // Both the key and this value begin with é, so neither is plain ASCII.
    const QString name = QStringLiteral("\u00e9xy");
    const auto written = PropertyList::write(QVariantMap{{QStringLiteral("\u00e9k"), 1}, {"name", name}});
    ASSERT_TRUE(written);
    const auto value = PropertyList::read(testing_support::withNulInUtf16(*written, QStringLiteral("\u00e9x")));
    ASSERT_TRUE(value.has_value());
    // The string is read by its stored length, so the NUL stays in place and the y after it is
    // kept: é, NUL, y.
    EXPECT_EQ(value->toMap().value("name").toString(), QStringLiteral("\u00e9") + QChar(0) + QStringLiteral("y"));
    // A key cannot be read that way: refused whole.
    EXPECT_FALSE(PropertyList::read(testing_support::withNulInUtf16(*written, QStringLiteral("\u00e9k"))));
}

TEST(PropertyList, SharedReferencesReadWhileTheyExpandModestly)
{
    using testing_support::binaryArrays;
    // One empty array held by 100 slots, and a chain whose links share their next.
    std::vector<std::uint32_t> hundred(100, 1);
    // Object 0 is an array of 100 references to object 1, an empty array: 100 slots share one
    // object.
    const auto shared = PropertyList::read(binaryArrays({hundred, {}}));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->toList().size(), 100);
    // Each link refers twice to the next, so three links expand to 2^3 = 8 empty arrays, which is
    // allowed.
    EXPECT_TRUE(PropertyList::read(binaryArrays({{1, 1}, {2, 2}, {3, 3}, {}})).has_value());
    // Refused: 2^40 values from a few hundred bytes, and an array inside itself.
    std::vector<std::vector<std::uint32_t>> bomb(41);
    // Forty links, each doubling, ending in the empty object 40, would expand to 2^40 leaves.
    for (std::uint32_t i = 0; i < 40; ++i)
        bomb[i] = {i + 1, i + 1};
    EXPECT_FALSE(PropertyList::read(binaryArrays(bomb)).has_value());
    // Object 0 holds object 1, which holds object 0. The next case holds itself directly.
    EXPECT_FALSE(PropertyList::read(binaryArrays({{1}, {0}})).has_value());
    EXPECT_FALSE(PropertyList::read(binaryArrays({{0}})).has_value());
}

TEST(PropertyList, UnwritableValuesYieldNothing)
{
    // An invalid QVariant and a QSize have no property-list form.
    EXPECT_FALSE(PropertyList::write(QVariant()).has_value());
    EXPECT_FALSE(PropertyList::write(QVariantList{QVariant::fromValue(QSize(1, 2))}).has_value());
}

} // namespace
