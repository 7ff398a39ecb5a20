/*
 * Tests a key-value settings store backed by a file, each test using a fresh file in a temporary
 * folder. It covers fallbacks for missing keys, registered defaults that sit beneath stored
 * values, typed values surviving a reopen, conversions between stored types and typed reads, and
 * observers called on the writing thread. It also covers the appearance property with its two
 * kinds of notice, and writes that reach the file only after the event loop turns and are flushed
 * when a store is destroyed. The last test checks where the shared standard store keeps its file.
 */
#include "platform/foundation/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <thread>
#include <gtest/gtest.h>

using platform::UserDefaults;
using testing_support::runUntil;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // QTemporaryDir deletes its folder with the fixture, so every test starts without a file.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("store.conf")); }
};

TEST_F(UserDefaultsTest, FallbacksWhenNothingIsStored)
{
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
    EXPECT_EQ(defaults.stringForKey("missing"), QString());
    EXPECT_FALSE(defaults.dataForKey("missing").has_value());
    EXPECT_FALSE(defaults.object("missing").isValid());
}

TEST_F(UserDefaultsTest, RegisteredValuesCountOnlyWhileNothingIsStored)
{
    UserDefaults defaults(path());
    // Registered values only show through while nothing is stored: a stored false hides the
    // registered true, and removing the key brings it back.
    defaults.registerDefaults({{"flag", true}, {"count", 7}});
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_EQ(defaults.integerForKey("count"), 7);
    defaults.setBool("flag", false);
    EXPECT_FALSE(defaults.boolForKey("flag"));
    defaults.removeObject("flag");
    EXPECT_TRUE(defaults.boolForKey("flag"));
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossStoresWithTheirTypes)
{
    {
        UserDefaults defaults(path());
        defaults.setBool("b", true);
        defaults.setInteger("i", -42);
        defaults.setString("s", QStringLiteral("Bässe / Höhen = 1"));
        // The explicit length of 3 keeps the bytes after the zero byte, where a C string would
        // end.
        defaults.setData("d", QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults reopened(path());
    EXPECT_TRUE(reopened.boolForKey("b"));
    EXPECT_EQ(reopened.integerForKey("i"), -42);
    EXPECT_EQ(reopened.stringForKey("s"), QStringLiteral("Bässe / Höhen = 1"));
    ASSERT_TRUE(reopened.dataForKey("d").has_value());
    EXPECT_EQ(*reopened.dataForKey("d"), QByteArray("\x00\x01\xff", 3));
    // Text is no data, and data no text.
    EXPECT_FALSE(reopened.dataForKey("s").has_value());
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatformStore)
{
    struct Case {
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        QString asString;
    };
    // Worked rows: "2.9" reads as integer 2 and 3.7 as 3, so integer reads truncate, while bytes
    // read as false, 0 and an empty string.
    const Case cases[] = {
        {QStringLiteral("YES"), true, 1, QStringLiteral("YES")},
        {QStringLiteral("12"), true, 12, QStringLiteral("12")},
        {QStringLiteral("2.9"), true, 2, QStringLiteral("2.9")},
        {QStringLiteral("words"), false, 0, QStringLiteral("words")},
        {3.7, true, 3, QStringLiteral("3.7")},
        {0, false, 0, QStringLiteral("0")},
        {QByteArray("x"), false, 0, QString()},
    };
    UserDefaults defaults(path());
    for (const Case& c : cases) {
        // One key is overwritten each round, so each row reads only its own value.
        defaults.setValue("k", c.stored);
        EXPECT_EQ(defaults.boolForKey("k"), c.asBool) << c.stored.toString().toStdString();
        EXPECT_EQ(defaults.integerForKey("k"), c.asInteger) << c.stored.toString().toStdString();
        EXPECT_EQ(defaults.stringForKey("k"), c.asString) << c.stored.toString().toStdString();
    }
}

TEST_F(UserDefaultsTest, ObserverIsToldAfterTheValueIsStoredOnTheStoringThread)
{
    UserDefaults defaults(path());
    int seen = -1;
    QThread* thread = nullptr;
    const auto id = defaults.addObserver("k", [&] {
        // The observer reads back through the store, which shows the value is already stored when
        // it runs.
        seen = int(defaults.integerForKey("k"));
        thread = QThread::currentThread();
    });
    std::thread writer([&] { defaults.setInteger("k", 5); });
    // The writer is joined before the checks, so the observer must already have run, and it ran on
    // the writer's thread, not this one.
    writer.join();
    EXPECT_EQ(seen, 5);
    EXPECT_NE(thread, QThread::currentThread());

    defaults.removeObserver(id);
    defaults.setInteger("k", 6);
    // After removeObserver, the write of 6 reaches no observer, so seen stays 5.
    EXPECT_EQ(seen, 5);
}

TEST_F(UserDefaultsTest, ObserverRemovedByAnEarlierObserverIsNotCalled)
{
    UserDefaults defaults(path());
    UserDefaults::ObserverId second = 0;
    int secondCalls = 0;
    // The first observer removes the second during the same notification, and the removal must
    // already hold for that notification.
    defaults.addObserver("k", [&] { defaults.removeObserver(second); });
    second = defaults.addObserver("k", [&] { ++secondCalls; });
    defaults.setInteger("k", 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(UserDefaultsTest, AppearanceIsEmptyUntilWrittenAndNotifies)
{
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.appearance(), QString());
    int notices = 0;
    QObject::connect(&defaults, &UserDefaults::appearanceChanged, [&] { ++notices; });
    defaults.addObserver(UserDefaults::appearanceKey, [&] { ++notices; });
    defaults.setAppearance(QStringLiteral("vibrantDark"));
    // One setAppearance gives two notices, the Qt signal and the key observer, each once.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(defaults.stringForKey("appearance"), QStringLiteral("vibrantDark"));
    // The property is observable by name, as bindings use it.
    EXPECT_EQ(defaults.property("appearance").toString(), QStringLiteral("vibrantDark"));
}

// The file as another program reads it.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(UserDefaultsTest, ChangesAreSeenAtOnceAndWrittenOnceTheEventLoopTurns)
{
    UserDefaults defaults(path());
    defaults.setInteger("volume", 3);
    defaults.setBool("loop", true);
    EXPECT_EQ(defaults.integerForKey("volume"), 3);
    // The storing thread did not wait for the disk.
    EXPECT_FALSE(fileText(path()).contains("volume=3"));
    // Both values reach the file only once the event loop has had a chance to run.
    EXPECT_TRUE(runUntil([&] { return fileText(path()).contains("volume=3") && fileText(path()).contains("loop=true"); }));

    defaults.removeObject("loop");
    EXPECT_FALSE(defaults.contains("loop"));
    EXPECT_TRUE(runUntil([&] { return !fileText(path()).contains("loop"); }));
    EXPECT_TRUE(fileText(path()).contains("volume=3"));

    // A store that goes writes what is left, after the write under way.
    {
        UserDefaults later(dir.filePath(QStringLiteral("later.conf")));
        later.setInteger("first", 1);
        // Letting events run starts the first write; the second is still pending when the store is
        // destroyed, and destruction must write it too.
        QCoreApplication::processEvents();
        later.setInteger("second", 2);
    }
    const QByteArray text = fileText(dir.filePath(QStringLiteral("later.conf")));
    EXPECT_TRUE(text.contains("first=1")) << text.toStdString();
    EXPECT_TRUE(text.contains("second=2")) << text.toStdString();
}

TEST(StandardUserDefaults, LivesUnderTheXdgConfigFolder)
{
    const QString file = UserDefaults::standard().fileName();
    // The standard store's file must sit under XDG_CONFIG_HOME.
    EXPECT_TRUE(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << file.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral("audio-wendle/audio-wendle.conf"))) << file.toStdString();
}

} // namespace
