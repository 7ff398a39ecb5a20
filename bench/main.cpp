/*
 * Looks up the mode named by the first argument in bench::modes() and runs it with the remaining
 * arguments, returning its status. With no arguments it prints the registered mode names, and with
 * an unknown name it prints an error; both return 2.
 */
#include "bench/Bench.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Modes may draw (icons, views): a GUI application, headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Index 0 is the program itself, so what a mode receives starts after the mode name.
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: wendle-bench MODE [ARGS...]\nmodes:");
        for (const auto& [name, mode] : bench::modes())
            std::fprintf(stderr, " %s", name.toUtf8().constData());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const auto it = bench::modes().find(args.first());
    if (it == bench::modes().end()) {
        std::fprintf(stderr, "wendle-bench: unknown mode %s\n", args.first().toUtf8().constData());
        return 2;
    }
    return it->second(args.mid(1));
}
