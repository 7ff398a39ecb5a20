// wendle-bench startup FILE [--runs N] [--against PROGRAM]: starts audio-wendle with FILE on
// the offscreen platform and times it from process start until its first document window is
// shown, which the program tells on its standard output when WENDLE_STARTUP_MARKER=1. The
// anchors are a process that prints its line at once (spawn_ms: the part no program can
// save) and a bare Qt Widgets program that shows one window (qt_window_ms,
// wendle-startup-anchor: what any such program pays; the gap to it is what the program can
// still win). With --against, another build of the program (an earlier one) starts in turn
// with this one. All start in turn, so that every median sees the same load on a busy machine.
#include "bench/Bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The line the program prints, alone, once its first document window is shown.
constexpr char startupMarker[] = "wendle-startup: document window shown";
constexpr int startTimeoutMs = 60000;

QString programBesideUs(const QString& name)
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(name), here.filePath(QStringLiteral("../") + name)}) {
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    }
    return {};
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// Milliseconds until the marker, from a fresh configuration, state and runtime folder each
// run, so no earlier run's windows are restored and no running program takes the file.
std::optional<double> timeOneStart(const QString& program, const QString& file)
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    const QDir dir(home.path());
    for (const char* sub : {"config", "state", "runtime"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("WENDLE_STARTUP_MARKER"), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    if (!environment.contains(QStringLiteral("SDL_AUDIODRIVER")))
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    const QString errors = dir.filePath(QStringLiteral("stderr.txt"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(errors);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {file});
    std::optional<double> elapsed;
    while (!elapsed && clock.elapsed() < startTimeoutMs) {
        while (!elapsed && process.canReadLine()) {
            if (process.readLine().trimmed() == startupMarker)
                elapsed = clock.nsecsElapsed() / 1e6;
        }
        if (!elapsed && !process.waitForReadyRead(int(std::max<qint64>(1, startTimeoutMs - clock.elapsed()))))
            break;
    }
    const bool ended = process.state() == QProcess::NotRunning;
    stop(process);
    if (!elapsed) {
        std::fprintf(stderr, "startup: no \"%s\" line from %s within %d s%s\n", startupMarker, qPrintable(program),
                     startTimeoutMs / 1000,
                     ended ? qPrintable(QStringLiteral(" (it ended with status %1)").arg(process.exitCode())) : "");
        QFile log(errors);
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s", log.readAll().right(4000).constData());
    }
    return elapsed;
}

// The same wait for a process that prints the line at once.
double timeOneSpawn(const QString& echo)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(echo, {QString::fromLatin1(startupMarker)});
    while (!process.canReadLine() && process.waitForReadyRead(startTimeoutMs)) {
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    process.waitForFinished(startTimeoutMs);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int runStartup(const QStringList& args)
{
    int runs = 5;
    QString file;
    QString other;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size()) {
            runs = args[++i].toInt();
        } else if (args[i] == u"--against" && i + 1 < args.size()) {
            other = args[++i];
        } else if (file.isEmpty()) {
            file = args[i];
        } else {
            runs = 0;
            break;
        }
    }
    if (file.isEmpty() || runs < 1) {
        std::fprintf(stderr, "usage: wendle-bench startup FILE [--runs N] [--against PROGRAM]\n");
        return 2;
    }
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "startup: not a file: %s\n", qPrintable(file));
        return 2;
    }
    if (!other.isEmpty() && !QFileInfo(other).isExecutable()) {
        std::fprintf(stderr, "startup: not a program: %s\n", qPrintable(other));
        return 2;
    }
    file = QFileInfo(file).absoluteFilePath();
    const QString program = programBesideUs(QStringLiteral("audio-wendle"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "startup: no audio-wendle beside %s\n", qPrintable(QCoreApplication::applicationFilePath()));
        return 2;
    }
    const QString echo = QStandardPaths::findExecutable(QStringLiteral("echo"));

    // One start of each first warms the page cache, the font cache and the dynamic loader.
    QStringList programs{program};
    if (!other.isEmpty())
        programs.append(QFileInfo(other).absoluteFilePath());
    const QString anchor = programBesideUs(QStringLiteral("wendle-startup-anchor"));
    if (!anchor.isEmpty())
        programs.append(anchor);
    for (const QString& each : programs)
        if (!timeOneStart(each, file))
            return 1;
    std::vector<std::vector<double>> starts(programs.size());
    std::vector<double> spawns;
    for (int run = 0; run < runs; ++run) {
        // Turn about, each first every other run.
        for (qsizetype k = 0; k < programs.size(); ++k) {
            const qsizetype index = run % 2 ? programs.size() - 1 - k : k;
            const std::optional<double> ms = timeOneStart(programs[index], file);
            if (!ms)
                return 1;
            starts[size_t(index)].push_back(*ms);
        }
        if (!echo.isEmpty())
            spawns.push_back(timeOneSpawn(echo));
    }
    std::printf("startup ms=%.1f runs=%d spawn_ms=%.2f", median(starts[0]), runs, spawns.empty() ? 0.0 : median(spawns));
    if (!other.isEmpty())
        std::printf(" against_ms=%.1f ratio=%.3f", median(starts[1]), median(starts[0]) / median(starts[1]));
    if (!anchor.isEmpty())
        std::printf(" qt_window_ms=%.1f", median(starts.back()));
    std::printf("\n");
    return 0;
}

const bench::Register registered(QStringLiteral("startup"), runStartup);

} // namespace
