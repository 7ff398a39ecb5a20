/*
 * Tests the duration transformer. It turns seconds into "MM:SS", or "H:MM:SS" from one hour up,
 * and gives an invalid value for input that is not a finite number. The tests also check that it
 * can be found by its registered name.
 */
#include "app/DurationTransformer.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(DurationTransformer, TimeTextOfNumbers)
{
    const DurationTransformer transformer;
    struct Case {
        QVariant value;
        const char* text;
    };
    // Fractions are cut toward zero: 3599.99 gives 59:59, and -0.5 gives 00:00 with no sign. Hours
    // grow without a cap, so 360000 s is 100 hours. 1e30 lands on the largest qint64 second count,
    // one second short of the qint64 minimum's magnitude.
    const Case cases[] = {
        {0, "00:00"},        {59.9, "00:59"},           {3599, "59:59"},        {3599.99, "59:59"},
        {3600, "01:00:00"},  {36000, "10:00:00"},       {360000, "100:00:00"},  {-61, "-01:01"},
        {-61.7, "-01:01"},   {-3600, "-01:00:00"},      {-0.5, "00:00"},        {90.0f, "01:30"},
        {qint64(std::numeric_limits<qint64>::min()), "-2562047788015215:30:08"},
        {1e30, "2562047788015215:30:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transformer.transformedValue(c.value).toString(), c.text) << c.value.toString().toStdString();
}

TEST(DurationTransformer, NoneForWhatIsNoNumber)
{
    const DurationTransformer transformer;
    for (const QVariant& value : {QVariant(), QVariant(QStringLiteral("12")), QVariant(QDateTime::currentDateTime()),
                                  QVariant(std::numeric_limits<double>::quiet_NaN()),
                                  QVariant(std::numeric_limits<double>::infinity())})
        EXPECT_FALSE(transformer.transformedValue(value).isValid()) << value.toString().toStdString();
    // The transformer works one way only and always produces a QString.
    EXPECT_FALSE(transformer.allowsReverseTransformation());
    EXPECT_EQ(transformer.transformedValueClass(), QMetaType::fromType<QString>());
}

TEST(DurationTransformer, RegisteredByName)
{
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);
    const auto found = platform::ValueTransformer::valueTransformerForName("DurationTransformer");
    ASSERT_TRUE(found);
    // The value is found through the registry: 75 s gives 01:15.
    EXPECT_EQ(found->transformedValue(75).toString(), "01:15");
    EXPECT_FALSE(platform::ValueTransformer::valueTransformerForName("Nothing"));
}

} // namespace
