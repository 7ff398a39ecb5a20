#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// Path of a generated media fixture.
QString fixture(const QString& name);

// A test name made from a fixture's file name (letters and digits kept, the rest '_').
std::string caseName(const char* file);

// Runs the main event loop until the predicate holds or the timeout passes; answers the
// predicate's last value.
bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the main event loop for the given time (delayed main-queue work included).
void runFor(std::chrono::milliseconds duration);

} // namespace testing_support
