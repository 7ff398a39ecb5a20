/*
 * Checks small foundation pieces: information and resource lookup from the main bundle, app
 * errors, the fallback of localized text, log capture, byte-count text, and the registry of
 * background threads. Most tests call one function and compare its result. The thread test shares
 * one process-wide count of running background threads, so its steps depend on each other and run
 * in order.
 */
#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <semaphore>

namespace {

TEST(Bundle, InformationDictionaryComesFromTheInfoPropertyList)
{
    const auto& bundle = platform::Bundle::main();
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName").toString(), "Audio Wendle");
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
                            "NSHumanReadableCopyright"})
        EXPECT_FALSE(bundle.objectForInfoDictionaryKey(key).toString().isEmpty()) << key;
}

TEST(Bundle, ResourceLookupByNameAndType)
{
    const auto& bundle = platform::Bundle::main();
    // A resource is found only when name and type both match, and a name that climbs out of the
    // resource folder finds nothing.
    EXPECT_FALSE(bundle.pathForResource("Defaults", "plist").isEmpty());
    EXPECT_TRUE(bundle.pathForResource("Defaults", "rtf").isEmpty());
    EXPECT_TRUE(bundle.pathForResource("NoSuchThing", "plist").isEmpty());
    EXPECT_TRUE(bundle.pathForResource("../Info", "plist").isEmpty());
    EXPECT_TRUE(bundle.image("NoSuchImage").isNull());
}

TEST(Error, AppErrorsCarryOurDomainCodeAndText)
{
    const auto error = platform::Error::app("Couldn't open file");
    EXPECT_EQ(error.domain, platform::Error::appDomain);
    // App errors always carry code 123, and the message serves as both the suggestion and the
    // description.
    EXPECT_EQ(error.code, 123);
    EXPECT_EQ(error.recoverySuggestion(), "Couldn't open file");
    EXPECT_EQ(error.localizedDescription(), "Couldn't open file");
}

TEST(Localization, FallsBackToTheEnglishKey)
{
    EXPECT_EQ(platform::localized("Manual"), "Manual");
}

TEST(Log, CaptureSeesPlainLines)
{
    platform::LogCapture capture;
    platform::log("decode audio error, skip packet");
    EXPECT_TRUE(capture.contains("decode audio error, skip packet"));
}

TEST(ByteCountFormatter, CountsInThousands)
{
    using platform::ByteCountFormatter::Style;
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // Units are powers of 1000 with whole numbers up to KB: 1499 gives 1 KB and 1500 gives 2 KB.
    // 999500 rounds to 1000 KB and so shows as 1 MB. Larger units keep three significant digits,
    // as in 12.3 MB and 1.23 GB. Zero shows as Zero KB, and a negative count keeps its sign.
    const Case cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},     {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},         {999499, "999 KB"},     {999500, "1 MB"},
        {1500000, "1.5 MB"},     {12345678, "12.3 MB"},  {3000000000, "3 GB"},   {1234567890, "1.23 GB"},
        {-2000, "-2 KB"},
    };
    for (const Case& c : cases) {
        // Both styles must give the same text for every case.
        EXPECT_EQ(platform::ByteCountFormatter::string(c.bytes, Style::File), c.text) << c.bytes;
        EXPECT_EQ(platform::ByteCountFormatter::string(c.bytes, Style::Decimal), c.text) << c.bytes;
    }
}

// Threads that may outlive their owner are waited for as the process ends, unless let go
// (stuck in a call that may never return); letting go twice, or a let-go thread ending
// later, leaves the count right.
TEST(BackgroundThreads, AreWaitedForUntilTheyEndOrAreLetGo)
{
    namespace threads = platform::backgroundThreads;
    using namespace std::chrono_literals;
    EXPECT_FALSE(threads::current()) << "the main thread is not one of them";

    // The semaphore is shared with the thread's copy of the lambda, so it lives as long as either
    // holder.
    auto go = std::make_shared<std::binary_semaphore>(0);
    threads::start([go] { go->acquire(); });
    // A zero timeout fails while any counted thread is still running.
    EXPECT_FALSE(threads::waitForAll(0ms));
    go->release();
    EXPECT_TRUE(threads::waitForAll(1min));

    auto stuck = std::make_shared<std::binary_semaphore>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<threads::LetGo> handle;
    threads::start([stuck, ended, &handle] {
        // Inside a background thread, current() returns a non-empty LetGo for that thread, which
        // is handed out through the promise.
        handle.set_value(threads::current());
        stuck->acquire();
        ended->store(true);
    });
    const threads::LetGo letGo = handle.get_future().get();
    ASSERT_TRUE(letGo);
    EXPECT_FALSE(threads::waitForAll(0ms));
    // Letting go twice lowers the count only once, and the wait then succeeds at once although the
    // thread is still blocked.
    letGo();
    letGo();
    EXPECT_TRUE(threads::waitForAll(0ms));
    stuck->release();
    // Waiting for the let-go thread to end puts its end before the next check.
    while (!ended->load())
        std::this_thread::yield();

    auto later = std::make_shared<std::binary_semaphore>(0);
    threads::start([later] { later->acquire(); });
    // Had that end been subtracted again, the count would not include this new thread, and the
    // zero-timeout wait would succeed.
    EXPECT_FALSE(threads::waitForAll(0ms)) << "the let-go thread's end was counted again";
    later->release();
    EXPECT_TRUE(threads::waitForAll(1min));
}

} // namespace
