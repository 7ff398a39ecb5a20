/*
 * Formats whole seconds as clock text, and turns a double of seconds into a whole count that
 * callers can format.
 */
#include "engine/TimeText.h"

#include <cmath>

QString timeText(std::uint64_t s, bool negative)
{
    const QString sign = negative ? QStringLiteral("-") : QString();
    auto two = [](std::uint64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // For example, 3599 gives "59:59" and 3600 gives "01:00:00".
    if (s < 3600)
        return sign + two(s / 60) + u':' + two(s % 60);
    // The hours field is padded to two digits but not capped, so 360000 gives "100:00:00".
    return sign + two(s / 3600) + u':' + two((s / 60) % 60) + u':' + two(s % 60);
}

std::optional<std::uint64_t> wholeSecondsMagnitude(double x)
{
    if (!std::isfinite(x))
        return std::nullopt;
    // For example, -2.7 gives 2, and the caller decides the sign.
    const double magnitude = std::trunc(std::fabs(x));
    // 2^64 and above cannot be held; such durations are past any real file anyway.
    if (magnitude >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(magnitude);
}
