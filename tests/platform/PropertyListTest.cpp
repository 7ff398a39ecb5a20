#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>
#include <gtest/gtest.h>

using platform::PropertyList::Format;
namespace PropertyList = platform::PropertyList;

namespace {

QVariant sample()
{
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
        EXPECT_EQ(map.keys(), original.keys());
        EXPECT_EQ(map.value("text").toString(), original.value("text").toString());
        EXPECT_EQ(map.value("integer").toLongLong(), -9000000000);
        EXPECT_EQ(map.value("real").toDouble(), 2.5);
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

TEST(PropertyList, UnwritableValuesYieldNothing)
{
    EXPECT_FALSE(PropertyList::write(QVariant()).has_value());
    EXPECT_FALSE(PropertyList::write(QVariantList{QVariant::fromValue(QSize(1, 2))}).has_value());
}

} // namespace
