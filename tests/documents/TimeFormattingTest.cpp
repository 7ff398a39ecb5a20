/*
 * Pins the text formattedTime gives for a count of seconds: minutes and seconds below an hour,
 * hours from 3600 on, fractions dropped, a minus sign whenever the value is below zero, and a
 * placeholder for non-finite values.
 */
#include "documents/TimeFormatting.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(FormattedTime, SignOnTheFractionalValue)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // -0.5 keeps its minus though its text reads 00:00, while -0.0 is not below zero and gets
    // none.
    const Case cases[] = {
        {0, "00:00"},        {59.9, "00:59"},      {3599, "59:59"},    {3600, "01:00:00"},
        {-200.7, "-03:20"},  {-0.5, "-00:00"},     {-0.0, "00:00"},    {360000, "100:00:00"},
        {5, "00:05"},        {-3720, "-01:02:00"}, {1e300, "5124095576030431:00:15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formattedTime(c.seconds), c.text) << c.seconds;
}

TEST(FormattedTime, NonFiniteValuesNeverStopTheProgram)
{
    for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(formattedTime(x), "--:--");
}

} // namespace
