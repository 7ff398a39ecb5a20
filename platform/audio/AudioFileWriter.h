#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/foundation/Error.h"

#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Four-character format codes as unsigned numbers.
constexpr std::uint32_t audioFormatMPEG4AAC = 0x61616320;      // 'aac '
constexpr std::uint32_t audioFormatAppleLossless = 0x616C6163; // 'alac'

// What the writer is told; everything else (bit rate, bit depth, container layout) is its
// own choice.
struct AudioFileSettings {
    std::uint32_t formatID = audioFormatMPEG4AAC;
    double sampleRate = 0;
    int channelCount = 0;
    bool linearPCMIsFloat = true; // the buffers handed in are float planar
    // Apple Lossless: 16 or 24 bits per sample, as deep as the source (AAC ignores it).
    int bitDepth = 16;
};

// An MPEG-4 audio file (".m4a") being written, in AAC or Apple Lossless, from float planar
// buffers. AAC is written at 96 kbit/s per channel; Apple Lossless keeps the bit depth it
// is given, so a 16- or 24-bit source comes back sample for sample. The file is complete only once close() has
// returned without error. Used by one thread at a time.
class AudioFileWriter {
public:
    static inline const QString errorDomain = QStringLiteral("platform.AudioFileWriter");
    static constexpr std::int64_t aacBitRatePerChannel = 96000;

    // Creates the file at path (never replacing anything there) and sets up the encoder.
    // The file is empty until the first write.
    static std::expected<std::unique_ptr<AudioFileWriter>, Error> openForWriting(const QString& path,
                                                                                const AudioFileSettings& settings);

    // Closes the file when close() was not called; an error is then lost.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Encodes the buffer's frameLength frames; the buffer's format must match the settings.
    std::expected<void, Error> writeFromBuffer(const PCMBuffer& buffer);
    // Drains the encoder and finishes the container. Later writes fail.
    std::expected<void, Error> close();

    bool isClosed() const;
    const QString& path() const;
    const AudioFileSettings& settings() const;
    AudioFormat processingFormat() const;
    std::int64_t framesWritten() const;

    // Test seam: called with each buffer before it is written; an error returned makes
    // that write fail with it, as a full disk would.
    using WriteHook = std::function<std::optional<Error>(const PCMBuffer&)>;
    void setWriteHookForTesting(WriteHook hook);
    // Test seam: the file cannot grow past this many bytes; what would go beyond fails as
    // on a full disk (ENOSPC). None gives it the disk's room again.
    void setSpaceForTesting(std::optional<std::int64_t> bytes);

private:
    struct Impl;
    explicit AudioFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace platform
