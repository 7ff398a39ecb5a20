#pragma once

#include <QString>
#include <functional>

namespace platform {

// Writes one plain line to the console (standard error), as the system's console lines are
// specified. Safe from any thread; never called from the audio render path.
void log(const QString& line);

// While alive, lines also go to the given sink (tests read them back from it).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& line) const;
    void clear();

    struct State;

private:
    State* state_;
};

} // namespace platform
