/*
 * Writes each log line to standard error and appends it to every live LogCapture. Captures
 * register their State in a global list; log() holds that list's mutex and then each state's own,
 * while a capture's readers take only its own mutex.
 */
#include "platform/foundation/Log.h"

#include <QMutex>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace platform {

struct LogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

namespace {
QMutex captureMutex;
std::vector<LogCapture::State*>& captures()
{
    static std::vector<LogCapture::State*> list;
    return list;
}
} // namespace

void log(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    QMutexLocker lock(&captureMutex);
    for (auto* state : captures()) {
        QMutexLocker inner(&state->mutex);
        state->lines.append(line);
    }
}

LogCapture::LogCapture() : state_(new State)
{
    QMutexLocker lock(&captureMutex);
    captures().push_back(state_);
}

LogCapture::~LogCapture()
{
    {
        QMutexLocker lock(&captureMutex);
        // Unregistered under the list's mutex before the delete, so a log() running on another
        // thread cannot reach the freed state.
        std::erase(captures(), state_);
    }
    delete state_;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->lines;
}

bool LogCapture::contains(const QString& line) const
{
    return lines().contains(line);
}

void LogCapture::clear()
{
    QMutexLocker lock(&state_->mutex);
    state_->lines.clear();
}

} // namespace platform
