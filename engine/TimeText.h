#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The time text of a whole number of seconds: "MM:SS" below an hour, "HH:MM:SS" from one
// hour on (the hours field grows as needed), "-" in front when negative. Callers decide
// the sign, since the playlist and the player window decide it differently.
QString timeText(std::uint64_t wholeSeconds, bool negative);

// The magnitude of x truncated toward zero, saturated at the 64-bit range. Non-finite
// values have no whole part: the answer is then nothing.
std::optional<std::uint64_t> wholeSecondsMagnitude(double x);
