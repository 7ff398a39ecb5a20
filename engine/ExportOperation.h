#pragma once

#include "platform/foundation/OperationQueue.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class AudioExporter;

// One export run of an AudioExporter: reads the container's packets, decodes those of the
// exported stream, converts every frame to float planar and writes ten-second buffers to
// the output file, which it finishes before it ends. Runs on the exporter's queue.
class ExportOperation : public platform::Operation {
public:
    static inline const QString endOfFileText = QStringLiteral("end of file");
    static inline const QString decodeErrorText = QStringLiteral("decode audio error, skip packet");
    static inline const QString resampleFailedText = QStringLiteral("audio resample failed");
    static inline const QString failedToWritePrefix = QStringLiteral("failed to write: ");
    static constexpr int progressInterval = 100; // received frames between progress reports
    static constexpr double bufferSeconds = 10;

    explicit ExportOperation(std::shared_ptr<AudioExporter> audioExporter);

    // Called on the operation's thread with the part done.
    std::function<void(float)> progressBlock = [](float) {};

    static inline const QString removedUnreadablePrefix = QStringLiteral("removed unreadable output file ");

    // The run stopped because writing (or finishing the file) failed.
    bool failedWrite() const { return failedWrite_.load(); }

    // Drops the operation's hold on its exporter and its progress hook; the completion calls
    // it once the end is decided, on the operation's thread.
    void releaseExporter();

protected:
    void main() override;

private:
    std::shared_ptr<AudioExporter> audioExporter;
    std::atomic<bool> failedWrite_{false};
};
