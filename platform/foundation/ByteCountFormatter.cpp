/*
 * Formats a signed byte count as localized bytes below 1000, and above that as KB up to EB in
 * steps of 1000; the style argument is not used.
 */
#include "platform/foundation/ByteCountFormatter.h"

#include "platform/foundation/Localization.h"

#include <cmath>
#include <cstdlib>

namespace platform::ByteCountFormatter {

QString string(qint64 byteCount, Style)
{
    // Both styles count in powers of 1000; they differ only on systems that use 1024.
    const bool negative = byteCount < 0;
    const double magnitude = std::fabs(static_cast<double>(byteCount));
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (byteCount == 0)
        return localized("Zero KB");
    if (magnitude < 1000) {
        const qint64 whole = std::llabs(byteCount);
        // Exactly one byte, of either sign, takes the singular text.
        return sign + (whole == 1 ? localized("1 byte") : localized("%1 bytes").arg(whole));
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = magnitude / 1000.0;
    int unit = 0;
    // Kilobytes show whole numbers, megabytes one decimal, larger units two.
    auto decimalsFor = [](int u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
    for (;;) {
        const int decimals = decimalsFor(unit);
        const double factor = std::pow(10.0, decimals);
        // Rounding comes before the unit check: 999600 bytes is 999.6 KB, which rounds to 1000, so
        // it moves on to 0.9996 MB and shows as "1 MB".
        const double rounded = std::round(value * factor) / factor;
        // EB is the last unit; a qint64 never exceeds about 9.22 EB.
        if (rounded < 1000.0 || unit == 5) {
            QString number = QString::number(rounded, 'f', decimals);
            // Trailing zeros and a bare point are dropped, so 1.50 GB reads "1.5 GB".
            if (number.contains(u'.')) {
                while (number.endsWith(u'0'))
                    number.chop(1);
                if (number.endsWith(u'.'))
                    number.chop(1);
            }
            return sign + number + u' ' + QString::fromLatin1(units[unit]);
        }
        value /= 1000.0;
        ++unit;
    }
}

} // namespace platform::ByteCountFormatter
