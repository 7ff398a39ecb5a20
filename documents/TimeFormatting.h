#pragma once

#include <QString>

// The player window's time text. The sign is decided on the fractional value, so -0.5
// shows as -00:00 (minus zero shows no sign). A value without a whole number of seconds
// (NaN, the infinities) shows "--:--".
QString formattedTime(double seconds);
