/*
 * Tests that values written by the keyed archiver read back through the unarchiver, and the cases
 * where reading must yield an empty optional. Each test builds an archive with archivedData and
 * passes it to unarchive along with the set of class names the reader may build. An unarchive
 * succeeds only when every archived class is in that set, the data fits the size and value limits,
 * and the bytes form an archive. A name mapped with setClass persists across calls, so tests after
 * that one in the same process see it.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

using platform::ArchivedObject;
using platform::IndexSet;
namespace KeyedArchiver = platform::KeyedArchiver;
namespace KeyedUnarchiver = platform::KeyedUnarchiver;

namespace {

// Builds an object with a string field and a float-list field, so the round trip covers nested
// values.
ArchivedObject preset(const QString& className)
{
    return {className, {{"name", QStringLiteral("Warm")}, {"frequencyGains", QVariantList{1.5f, -2.0f}}}};
}

TEST(KeyedArchive, RoundTripsObjectsListsAndIndexSets)
{
    const QVariant root = QVariantList{QVariant::fromValue(preset("Shop.Thing")),
                                       QVariant::fromValue(IndexSet{4, 1, 9}),
                                       QVariantMap{{"k", QStringLiteral("v")}}};
    const QByteArray data = KeyedArchiver::archivedData(root);
    ASSERT_FALSE(data.isEmpty());
    // Both the custom class and the index set class must be listed, or the whole read fails.
    const auto back = KeyedUnarchiver::unarchive(data, {"Shop.Thing", KeyedArchiver::indexSetClassName});
    ASSERT_TRUE(back.has_value());
    const QVariantList list = back->toList();
    ASSERT_EQ(list.size(), 3);
    const auto object = list[0].value<ArchivedObject>();
    EXPECT_EQ(object.className, "Shop.Thing");
    EXPECT_EQ(object.values.value("name").toString(), "Warm");
    EXPECT_FLOAT_EQ(object.values.value("frequencyGains").toList().at(1).toFloat(), -2.0f);
    // The set was built as 4, 1, 9 but reads back starting at 1, so order is not kept as given.
    EXPECT_EQ(list[1].value<IndexSet>().first(), 1);
    EXPECT_EQ(list[1].value<IndexSet>().count(), 3u);
    EXPECT_EQ(list[2].toMap().value("k").toString(), "v");
}

TEST(KeyedArchive, ObjectsOfClassesNotAllowedYieldNothing)
{
    const QByteArray data = KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(preset("Other.Class"))});
    EXPECT_FALSE(KeyedUnarchiver::unarchive(data, {"Shop.Thing"}).has_value());
    // An index set is a class of its own and must be allowed too.
    const QByteArray rows = KeyedArchiver::archivedData(QVariant::fromValue(IndexSet{1}));
    EXPECT_FALSE(KeyedUnarchiver::unarchive(rows, {}).has_value());
}

TEST(KeyedArchive, ClassNameTranslationReadsOlderNames)
{
    const QByteArray old = KeyedArchiver::archivedData(QVariant::fromValue(preset("Legacy.Thing")));
    EXPECT_FALSE(KeyedUnarchiver::unarchive(old, {"Current.Thing"}).has_value());
    // Maps the current name to the older one stored in the archive, and the object then reads back
    // under the current name.
    KeyedUnarchiver::setClass("Current.Thing", "Legacy.Thing");
    const auto back = KeyedUnarchiver::unarchive(old, {"Current.Thing"});
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value<ArchivedObject>().className, "Current.Thing");
}

TEST(KeyedArchive, ArchivesPastTheReadersLimitsYieldNothing)
{
    const QByteArray data = KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(IndexSet{1, 2, 3, 4, 5, 6, 7, 8})});
    const QSet<QString> allowed{KeyedArchiver::indexSetClassName};
    struct Case {
        const char* what;
        KeyedUnarchiver::Limits limits;
        bool read;
    };
    // The first limit is compared with the archive's byte size, so data.size() - 1 is one byte
    // short. Ten values is expected to be too few for this eight-entry set.
    const Case cases[] = {
        {"within both", {data.size(), 100}, true},
        {"a byte too large", {data.size() - 1, 100}, false},
        {"too many values", {data.size(), 10}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyedUnarchiver::unarchive(data, allowed, c.limits).has_value(), c.read) << c.what;
}

TEST(KeyedArchive, DataThatIsNoArchiveYieldsNothing)
{
    // A valid property list that lacks the archiver key.
    const QByteArray plainPlist = *platform::PropertyList::write(QVariantMap{{"$top", 1}});
    const QByteArray wrongShape = *platform::PropertyList::write(
        QVariantMap{{"$archiver", "WendleKeyedArchiver"}, {"$top", QVariantMap{{"$class", 5}}}});
    const QByteArray cases[] = {QByteArray(), QByteArray("garbage"), plainPlist, wrongShape};
    for (const QByteArray& data : cases)
        EXPECT_FALSE(KeyedUnarchiver::unarchive(data, {"Shop.Thing"}).has_value());
}

} // namespace
