/*
 * Gathers what every bench mode shares: modes add themselves to one table during static
 * initialisation, time themselves by wall clock and process processor time, and take their --runs
 * and --only options from here before reading the rest.
 */
#include "bench/Bench.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

std::map<QString, Mode>& modes()
{
    // A function-local static is built on its first call, so Register objects in other source
    // files can fill it during their own static initialisation, whatever order those run in.
    static std::map<QString, Mode> table;
    return table;
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QuietStderr::QuietStderr() : saved_(dup(STDERR_FILENO))
{
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
}

QuietStderr::~QuietStderr()
{
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

void warmFile(const QString& path)
{
    QFile input(path);
    if (input.open(QIODevice::ReadOnly))
        while (!input.read(1 << 20).isEmpty()) {
        }
}

std::optional<Comparison> parseComparison(const QStringList& args, int defaultRuns)
{
    Comparison comparison;
    comparison.runs = defaultRuns;
    comparison.rest = args;
    QStringList& rest = comparison.rest;
    if (const auto i = rest.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < rest.size()) {
        // toInt answers 0 for text that is not a number, so a bad or zero count becomes one run;
        // the flag and its value then leave rest.
        comparison.runs = std::max(1, rest.at(i + 1).toInt());
        rest.remove(i, 2);
    }
    if (const auto i = rest.indexOf(QStringLiteral("--only")); i >= 0 && i + 1 < rest.size()) {
        const QString only = rest.at(i + 1);
        if (only != QStringLiteral("ours") && only != QStringLiteral("anchor"))
            return std::nullopt;
        comparison.ours = only == QStringLiteral("ours");
        comparison.anchor = !comparison.ours;
        rest.remove(i, 2);
    }
    return comparison;
}

} // namespace bench
