/*
 * Turns a number of seconds into the player's time text, or "--:--" without whole seconds.
 */
#include "documents/TimeFormatting.h"

#include "engine/TimeText.h"

QString formattedTime(double seconds)
{
    const auto magnitude = wholeSecondsMagnitude(seconds);
    if (!magnitude)
        return QStringLiteral("--:--");
    return timeText(*magnitude, seconds < 0);
}
