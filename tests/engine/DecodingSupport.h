#pragma once

#include "engine/AudioPlayer.h"
#include "engine/FillBufferOperation.h"

#include <QByteArray>
#include <QFile>
#include <cmath>
#include <memory>
#include <vector>

namespace decoding_support {

// The opened player without its engine graph and buffer cycle: these tests drive the
// fills themselves, from the start of the file.
inline std::expected<std::shared_ptr<AudioPlayer>, platform::Error> openDecoder(const QString& path)
{
    return AudioPlayer::create(path, AudioPlayer::Setup::DecodingOnly);
}

struct Fill {
    std::shared_ptr<platform::PCMBuffer> buffer;
    bool reachedEndOfFile = false;
};

// Runs one fill operation for a new buffer (half a second unless told otherwise) and waits
// until the queue has let go of it.
inline Fill fill(const std::shared_ptr<AudioPlayer>& player, std::uint32_t capacity = 0)
{
    const platform::AudioFormat format = *player->audioOutputFormat();
    if (capacity == 0)
        capacity = static_cast<std::uint32_t>(format.sampleRate * 0.5);
    auto operation = std::make_shared<FillBufferOperation>(player, std::make_shared<platform::PCMBuffer>(format, capacity));
    player->fillBufferQueue().addOperation(operation);
    player->fillBufferQueue().waitUntilAllOperationsAreFinished();
    return {operation->buffer(), operation->reachedEndOfFile()};
}

// Every sample of the file, one vector per output channel, from fills of the given
// capacity until the end of the file (bounded, in case the end never comes).
struct Decoded {
    std::vector<std::vector<float>> planes;
    std::vector<Fill> fills;
    bool carried = false; // some fill left samples for the next one
    std::size_t frames() const { return planes.empty() ? 0 : planes[0].size(); }
};

inline Decoded decodeAll(const std::shared_ptr<AudioPlayer>& player, std::uint32_t capacity = 0)
{
    Decoded decoded;
    decoded.planes.resize(static_cast<std::size_t>(player->audioOutputFormat()->channelCount));
    for (int i = 0; i < 10000; ++i) {
        Fill next = fill(player, capacity);
        decoded.carried = decoded.carried || player->carriedSamples().frameCount > 0;
        for (std::size_t c = 0; c < decoded.planes.size(); ++c) {
            const float* samples = next.buffer->channel(static_cast<int>(c));
            decoded.planes[c].insert(decoded.planes[c].end(), samples, samples + next.buffer->frameLength());
        }
        decoded.fills.push_back(next);
        if (next.reachedEndOfFile)
            break;
    }
    return decoded;
}

inline double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// A mono 8-bit WAV at 1000 Hz whose data is the given number of bytes (= milliseconds),
// left sparse on disk.
inline void writeSparseWav(const QString& path, std::uint32_t dataBytes)
{
    QByteArray header;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) header.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](std::uint16_t v) { header.append(char(v & 0xff)); header.append(char(v >> 8)); };
    header.append("RIFF");
    u32(36 + dataBytes);
    header.append("WAVEfmt ");
    u32(16);
    u16(1);    // PCM
    u16(1);    // mono
    u32(1000); // sample rate
    u32(1000); // byte rate
    u16(1);    // block align
    u16(8);    // bits
    header.append("data");
    u32(dataBytes);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(header);
    file.resize(header.size() + qint64(dataBytes));
}

} // namespace decoding_support
