#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

class QWidget;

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

// Presses Tab from the focused `first` control until focus comes back to it: the controls
// visited on the way, in order, or an empty list when focus was stuck, lost or went round
// without `first` within `limit` presses.
QList<QWidget*> tabRound(QWidget* first, int limit = 40);

} // namespace testing_support
