#include "app/DurationTransformer.h"

#include "engine/TimeText.h"
#include "platform/foundation/Variant.h"

#include <cmath>
#include <limits>


QVariant DurationTransformer::transformedValue(const QVariant& value) const
{
    if (!platform::isNumber(value))
        return {};
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        // Saturate like the signed conversion does.
        const auto u = value.toULongLong();
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
        return timeText(u > limit ? limit : u, false);
    }
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float) {
        const qint64 s = value.toLongLong();
        // The magnitude in unsigned arithmetic, so the most negative value negates too.
        const std::uint64_t magnitude = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
        return timeText(magnitude, s < 0);
    }
    const double x = value.toDouble();
    // A value without a whole number of seconds (NaN, the infinities) shows nothing.
    const auto magnitude = wholeSecondsMagnitude(x);
    if (!magnitude)
        return {};
    // Past the signed 64-bit range the count saturates, as the integer conversion does.
    constexpr std::uint64_t positiveLimit = std::numeric_limits<qint64>::max();
    constexpr std::uint64_t negativeLimit = positiveLimit + 1;
    const bool negative = x < 0 && *magnitude != 0;
    const std::uint64_t s = std::min(*magnitude, negative ? negativeLimit : positiveLimit);
    return timeText(s, negative);
}
