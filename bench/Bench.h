#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

namespace bench {

using Mode = std::function<int(const QStringList& args)>;

// Modes register themselves from their own source files.
std::map<QString, Mode>& modes();

struct Register {
    Register(const QString& name, Mode mode) { modes().emplace(name, std::move(mode)); }
};

// Processor time of every thread of the process so far, in seconds.
double cpuSeconds();

// Sends the process's standard error to nothing while it lives: the probe prints every
// container tag, and the console must not be what is measured.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// Reads the file through once, so that no side of a comparison pays for the disk.
void warmFile(const QString& path);

// The options of a mode that runs our side against its anchor: "--runs N" (best of N,
// interleaved) and "--only ours|anchor" (one side, for a profiler). What is left of the
// arguments is in `rest`; none when --only names neither side.
struct Comparison {
    int runs = 1;
    bool ours = true;
    bool anchor = true;
    QStringList rest;
};
std::optional<Comparison> parseComparison(const QStringList& args, int defaultRuns);

} // namespace bench
