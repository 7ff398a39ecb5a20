/*
 * Helpers for tests: fixture paths and case names derived from file names, loops that pump the
 * main event loop until a condition holds or for a set time, and a walk of the Tab focus chain.
 */
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <cctype>

namespace testing_support {

QString fixture(const QString& name)
{
    // The fixture directory is a string macro joined to the slash at compile time.
    return QStringLiteral(WENDLE_FIXTURES_DIR "/") + name;
}

std::string caseName(const char* file)
{
    std::string name;
    for (const char* c = file; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // The predicate is checked once more after the timeout, so work finished in the last pass
        // still counts.
        if (timer.elapsed() > timeout.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QList<QWidget*> tabRound(QWidget* first, int limit)
{
    QList<QWidget*> visited;
    for (int presses = 0; presses < limit; ++presses) {
        QWidget* from = QApplication::focusWidget();
        if (!from)
            return {};
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == first)
            return visited;
        // Focus that is lost, stays put, or returns to a control other than first ends the round
        // with nothing.
        if (!now || now == from || visited.contains(now))
            return {};
        visited << now;
    }
    return {};
}

} // namespace testing_support
