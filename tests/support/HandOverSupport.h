#pragma once

#include "platform/ui/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QStringList>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace testing_support {

// handOver blocks, so in one process it runs beside the listener's event loop.
inline bool handOverFromAnotherThread(const QStringList& files, const QString& serverName)
{
    std::atomic<bool> finished = false;
    bool taken = false;
    std::thread client([&] {
        taken = platform::SingleInstance::handOver(files, serverName);
        finished = true;
    });
    const bool inTime = runUntil([&] { return finished.load(); }, std::chrono::seconds(60));
    client.join();
    EXPECT_TRUE(inTime);
    return taken;
}

} // namespace testing_support
