/*
 * Tests FillBufferOperation, which fills a PCM buffer from an AudioPlayer's decoder. A fill stops
 * once a frame as large as the largest could overflow the buffer. Decoded frames that do not fit
 * are carried into the next fill. End of file gives a part buffer and then an empty one. A buffer
 * too small for the first frame is replaced. An operation cancelled before it starts reads
 * nothing, and packets the decoder refuses are skipped with a log line.
 */
#include "engine/FillBufferOperation.h"

#include "engine/AudioPlayer.h"
#include "platform/foundation/Log.h"
#include "tests/engine/DecodingSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using decoding_support::decodeAll;
using decoding_support::fill;
using testing_support::fixture;

namespace {

// A file that fails to open counts as a test failure naming it and returns null, so each caller's
// ASSERT_TRUE stops there.
std::shared_ptr<AudioPlayer> open(const char* name)
{
    auto player = decoding_support::openDecoder(fixture(QString::fromLatin1(name)));
    EXPECT_TRUE(player.has_value()) << name;
    return player ? *player : nullptr;
}

TEST(FillBufferOperation, StopsWhenAFrameAsLargeAsTheLargestWouldNotFit)
{
    struct Case {
        const char* file;
        std::uint32_t frames; // of the second fill (the first may start with a trimmed frame)
    };
    // 21504 is 21 frames of 1024 samples, leaving 546 frames free, too few for another frame.
    // 21888 is 19 frames of 1152, leaving 162.
    for (const Case c : {Case{"tone.m4a", 21504}, Case{"tone-440-stereo.mp3", 21888}}) {
        const auto player = open(c.file);
        ASSERT_TRUE(player);
        fill(player);
        const auto second = fill(player);
        // The capacity stays as allocated; only the length falls short of it.
        EXPECT_EQ(second.buffer->frameCapacity(), 22050u) << c.file;
        EXPECT_EQ(second.buffer->frameLength(), c.frames) << c.file;
        EXPECT_FALSE(second.reachedEndOfFile) << c.file;
    }
}

TEST(FillBufferOperation, EndOfFileLeavesAPartBufferThenAnEmptyOne)
{
    const auto player = open("tone.flac");
    ASSERT_TRUE(player);
    const auto decoded = decodeAll(player);
    const auto& last = decoded.fills.back();
    EXPECT_TRUE(last.reachedEndOfFile);
    // The last fill before end of file is only partly full.
    EXPECT_LT(last.buffer->frameLength(), last.buffer->frameCapacity());
    // A fill after the end still reports end of file and holds no frames.
    const auto after = fill(player);
    EXPECT_TRUE(after.reachedEndOfFile);
    EXPECT_EQ(after.buffer->frameLength(), 0u);
}

TEST(FillBufferOperation, FramesThatDoNotFitAreCarriedToTheNextFill)
{
    // The same samples, in the same order, whether the file goes into buffers of any size or
    // into one buffer that holds it all. Small buffers make frames of 576 or 1024 samples
    // meet too little room after a few of 128.
    for (const char* file : {"varying-frames.ogg", "tone.opus", "tone-440-stereo.mp3", "tone-2000.wav"}) {
        // A buffer of ten seconds at 48 kHz holds each whole file in one fill, giving the
        // reference samples.
        const auto whole = decodeAll(open(file), 48000 * 10);
        ASSERT_EQ(whole.fills.size(), 1u) << file;
        bool carried = false;
        for (const std::uint32_t capacity : {0u, 700u, 1100u, 4000u}) {
            const auto pieces = decodeAll(open(file), capacity);
            EXPECT_EQ(pieces.planes, whole.planes) << file << " in buffers of " << capacity;
            // Carrying is gathered over every capacity, and only varying-frames.ogg is required to
            // produce it.
            carried = carried || pieces.carried;
        }
        if (std::string(file) == "varying-frames.ogg") {
            EXPECT_TRUE(carried) << "the fixture no longer makes frames that do not fit";
        }
    }
}

TEST(FillBufferOperation, FlushingTheDecoderDropsCarriedSamples)
{
    const auto player = open("varying-frames.ogg");
    ASSERT_TRUE(player);
    // Fills 1100-frame buffers until some samples are carried, stopping after at most 200 fills.
    for (int i = 0; i < 200 && player->carriedSamples().frameCount == 0; ++i)
        fill(player, 1100);
    ASSERT_GT(player->carriedSamples().frameCount, 0u);
    player->flushDecoder();
    EXPECT_EQ(player->carriedSamples().frameCount, 0u);
}

TEST(FillBufferOperation, AFirstFrameLargerThanTheBufferGetsABufferOfItsSize)
{
    // Packets of 2048 samples at 2000 Hz, half a second being 1000.
    const auto player = open("tone-2000.wav");
    ASSERT_TRUE(player);
    // 1000 frames is less than the 2048 samples of the first packet, so the operation must swap in
    // a buffer of 2048 frames and leave this one empty.
    auto original = std::make_shared<platform::PCMBuffer>(*player->audioOutputFormat(), 1000);
    auto operation = std::make_shared<FillBufferOperation>(player, original);
    player->fillBufferQueue().addOperation(operation);
    player->fillBufferQueue().waitUntilAllOperationsAreFinished();
    ASSERT_NE(operation->buffer(), original);
    EXPECT_EQ(operation->buffer()->frameCapacity(), 2048u);
    EXPECT_EQ(operation->buffer()->frameLength(), 2048u);
    EXPECT_EQ(original->frameLength(), 0u);
}

TEST(FillBufferOperation, CancelledBeforeItStartsItReadsNothing)
{
    const auto player = open("tone.m4a");
    ASSERT_TRUE(player);
    auto buffer = std::make_shared<platform::PCMBuffer>(*player->audioOutputFormat(), 22050);
    auto operation = std::make_shared<FillBufferOperation>(player, buffer);
    // Cancelled before it is queued, so it never starts reading.
    operation->cancel();
    player->fillBufferQueue().addOperation(operation);
    player->fillBufferQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(operation->buffer(), buffer);
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_FALSE(operation->reachedEndOfFile());
    // The next fill still starts at the beginning of the file.
    const auto next = fill(player);
    // A freshly opened player supplies the file's first fill, proving the cancelled operation did
    // not move the decoder.
    const auto fresh = fill(open("tone.m4a"));
    ASSERT_EQ(next.buffer->frameLength(), fresh.buffer->frameLength());
    EXPECT_TRUE(std::equal(next.buffer->channel(0), next.buffer->channel(0) + next.buffer->frameLength(),
                           fresh.buffer->channel(0)));
}

TEST(FillBufferOperation, RefusedPacketsAreSkippedWithAConsoleLine)
{
    // The capture starts before opening so that every line the decode writes is caught.
    platform::LogCapture log;
    const auto player = open("corrupt.m4a");
    ASSERT_TRUE(player);
    const auto decoded = decodeAll(player);
    EXPECT_TRUE(decoded.fills.back().reachedEndOfFile);
    EXPECT_TRUE(log.contains(FillBufferOperation::decodeErrorLine));
    // Frames decoded before the damaged packets are still delivered.
    EXPECT_GT(decoded.frames(), 0u); // what came before the damage
}

} // namespace
