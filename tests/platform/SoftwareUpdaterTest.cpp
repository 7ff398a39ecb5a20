/*
 * Checks the update checker: version comparison, parsing of the RSS update feed, checks run by the
 * user or on a schedule, preferences kept in the defaults store, and the message box for a notice.
 * The fixture gives each test its own temporary folder holding a defaults file and a feed file.
 * makeUpdater writes the feed there and builds an updater at 0.1.0 whose presenter appends each
 * notice to shown instead of opening a window. check starts one check and pumps the event loop
 * until checkFinished fires, then returns the kind that signal carried. Tests judge outcomes by
 * that kind, by shown, by captured log lines and by the stored defaults.
 */
#include "platform/services/SoftwareUpdater.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Workspace.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using platform::AppcastItem;
using platform::SoftwareUpdater;
using platform::UpdateNotice;
using platform::UserDefaults;
using testing_support::runUntil;

namespace {

// Wraps items in an RSS channel that declares the su namespace; channelExtra goes after the title
// and before the items.
QByteArray feedWith(const QByteArray& items, const QByteArray& channelExtra = {})
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:su="https://audiowendle.org/xml-namespaces/update">
<channel><title>Audio Wendle</title>)" +
           channelExtra + items + "</channel></rss>\n";
}

// An updater at version 0.1.0 over defaults and a feed file of its own.
class SoftwareUpdaterChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each test gets a fresh defaults file, so stored dates and switches never leak between
        // tests.
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        feedPath = dir.filePath(QStringLiteral("appcast.xml"));
    }

    std::unique_ptr<SoftwareUpdater> makeUpdater(const QUrl& feed)
    {
        auto updater = std::make_unique<SoftwareUpdater>(*defaults, feed, QStringLiteral("0.1.0"),
                                                         QStringLiteral("Audio Wendle"));
        // Recording notices lets a test count what a check would display without showing any
        // window.
        updater->setPresenter([this](const UpdateNotice& notice) { shown.append(notice); });
        return updater;
    }
    // Writes the given bytes to the fixture's feed file and loads them through a file URL.
    std::unique_ptr<SoftwareUpdater> makeUpdater(const QByteArray& feed)
    {
        QFile file(feedPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(feed);
        file.close();
        return makeUpdater(QUrl::fromLocalFile(feedPath));
    }

    // Runs one check to its end; answers what it found.
    UpdateNotice::Kind check(SoftwareUpdater& updater, bool byTheUser)
    {
        QSignalSpy finished(&updater, &SoftwareUpdater::checkFinished);
        if (byTheUser)
            updater.checkForUpdates();
        else
            updater.checkForUpdatesInBackground();
        EXPECT_TRUE(runUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
        // If the check never finished, failed is returned so the caller's expectations still get a
        // value to compare.
        return finished.isEmpty() ? UpdateNotice::Kind::failed : finished.at(0).at(0).value<UpdateNotice::Kind>();
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    QString feedPath;
    QList<UpdateNotice> shown;
};

} // namespace

TEST(SoftwareUpdaterVersions, CompareAsReleaseNumbersAreRead)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numeric parts compare as numbers (1.10 after 1.9, 2 before 10); a missing trailing part
    // counts as zero; a pre-release suffix sorts before the plain release, with b2 before b10 and
    // beta after alpha; a leading v is ignored.
    const Case cases[] = {
        {"0.1.0", "0.1.0", 0},  {"1.10", "1.9", 1},     {"2", "10", -1},         {"1.0", "1.0.0", 0},
        {"1.0.1", "1.0", 1},    {"1.0b2", "1.0", -1},   {"1.0-rc1", "1.0", -1},  {"1.0b2", "1.0b10", -1},
        {"1.0.1", "1.0b1", 1},  {"1.0beta", "1.0alpha", 1}, {"0.2", "0.1.9", 1}, {"v1.2", "1.2", 0},
        // Only ASCII digits are numbers: "1.٩" (an Arabic-Indic nine) is release 1.
        {"1.٩", "1.0", 0}, {"1.٩", "1.1", -1},
    };
    for (const Case& c : cases) {
        // compareVersions may return any magnitude, so only its sign is compared.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(platform::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), c.order)
            << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which checks that the order is symmetric.
        EXPECT_EQ(sign(platform::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a))), -c.order)
            << c.b << " vs " << c.a;
    }
}

TEST(SoftwareUpdaterVersions, AReleaseNumberBeginsWithAnAsciiDigit)
{
    for (const char* yes : {"0", "1.2", "v2", "10b1", "2 beta"})
        EXPECT_TRUE(platform::isVersion(QString::fromUtf8(yes))) << yes;
    // Empty text, a sign, a bare v, a word, non-ASCII digits and a leading space are all refused.
    for (const char* no : {"", "-1", "+2", "v", "beta", "٩.٩", "９.0", " 1.0"})
        EXPECT_FALSE(platform::isVersion(QString::fromUtf8(no))) << no;
}

TEST(SoftwareUpdaterFeed, ItemsWhoseVersionIsNoReleaseNumberAreLeftOut)
{
    // The first item's display version is refused, so its version element 0.2 is used instead; the
    // other two items have no acceptable version and are dropped.
    const auto items = platform::parseAppcast(feedWith(R"(
<item><su:shortVersionString>-1</su:shortVersionString><su:version>0.2</su:version></item>
<item><su:version>٩.٩</su:version></item>
<item><su:version>-1</su:version></item>
)"));
    ASSERT_TRUE(items.has_value()) << items.error().toStdString();
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->at(0).version, QStringLiteral("0.2"));
}

TEST(SoftwareUpdaterFeed, ReadsVersionsAndReleasePagesFromElementsAndEnclosures)
{
    // shortVersionString wins over version (0.3, not 30). Without either element, the enclosure's
    // version attribute gives 20. releaseNotesLink serves as the page when there is no link, and
    // the item with no version at all is dropped.
    const auto items = platform::parseAppcast(feedWith(R"(
<item><title>Version 0.3</title><su:shortVersionString>0.3</su:shortVersionString><su:version>30</su:version>
  <link>https://audiowendle.org/releases/0.3</link></item>
<item><title>Version 0.2</title><enclosure url="https://audiowendle.org/AudioWendle-0.2.tar" su:version="20"/>
  <su:releaseNotesLink>https://audiowendle.org/notes/0.2</su:releaseNotesLink></item>
<item><title>Untold</title><description>no version here</description></item>
<item><su:version>0.1.5</su:version><link>javascript:alert(1)</link></item>
)",
                                                       "<link>https://audiowendle.org</link>"));
    ASSERT_TRUE(items.has_value()) << items.error().toStdString();
    ASSERT_EQ(items->size(), 3);
    EXPECT_EQ(items->at(0).version, QStringLiteral("0.3"));
    EXPECT_EQ(items->at(0).releasePage, QUrl(QStringLiteral("https://audiowendle.org/releases/0.3")));
    EXPECT_EQ(items->at(1).version, QStringLiteral("20"));
    EXPECT_EQ(items->at(1).releasePage, QUrl(QStringLiteral("https://audiowendle.org/notes/0.2")));
    // A link that is not a web page gives way to the channel's.
    EXPECT_EQ(items->at(2).version, QStringLiteral("0.1.5"));
    EXPECT_EQ(items->at(2).releasePage, QUrl(QStringLiteral("https://audiowendle.org")));
}

TEST(SoftwareUpdaterFeed, MalformedFeedsGiveAClearMessage)
{
    // Cases are empty input, plain text, HTML, a truncated feed, a feed left with no item that has
    // a version, and a feed that uses the su prefix without declaring it.
    const QByteArray cases[] = {
        "",
        "this is not XML",
        "<html><body>Not found</body></html>",
        feedWith("<item><su:version>0.2</su:version>").left(120),
        feedWith("<item><title>no version</title></item>"),
        "<rss><channel><item><su:version>0.2</su:version></item></channel></rss>",
    };
    for (const QByteArray& feed : cases) {
        const auto items = platform::parseAppcast(feed);
        ASSERT_FALSE(items.has_value()) << feed.toStdString();
        EXPECT_TRUE(items.error().startsWith(QStringLiteral("The update feed is malformed: "))) << items.error().toStdString();
    }
}

TEST_F(SoftwareUpdaterChecks, ANewerVersionIsToldWithItsPageAndTheSameOneOnlyWhenAsked)
{
    // The newest item, 0.2.0, is picked although it sits in the middle; 0.1.0 equals the running
    // version and 0.1.9 is older.
    auto updater = makeUpdater(feedWith(R"(
<item><su:shortVersionString>0.1.0</su:shortVersionString><link>https://audiowendle.org/0.1.0</link></item>
<item><su:shortVersionString>0.2.0</su:shortVersionString><link>https://audiowendle.org/0.2.0</link></item>
<item><su:shortVersionString>0.1.9</su:shortVersionString></item>)"));
    QSignalSpy lastCheck(updater.get(), &SoftwareUpdater::lastUpdateCheckDateChanged);
    EXPECT_FALSE(updater->lastUpdateCheckDate().isValid());
    // The stored check date must fall at or after this moment, which is set a second back for
    // slack.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    EXPECT_EQ(check(*updater, false), UpdateNotice::Kind::updateAvailable);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].version, QStringLiteral("0.2.0"));
    EXPECT_EQ(shown[0].releasePage, QUrl(QStringLiteral("https://audiowendle.org/0.2.0")));
    EXPECT_EQ(shown[0].title, QStringLiteral("A new version of Audio Wendle is available!"));
    EXPECT_EQ(lastCheck.count(), 1);
    EXPECT_GE(updater->lastUpdateCheckDate(), before);
    // The date survives in the store, where the preferences read it.
    EXPECT_EQ(UserDefaults(defaults->fileName()).object(SoftwareUpdater::lastCheckTimeKey).toDateTime(),
              updater->lastUpdateCheckDate());

    // A new updater over a feed whose newest item is the running version.
    updater = makeUpdater(feedWith("<item><su:version>0.1.0</su:version></item>"));
    shown.clear();
    EXPECT_EQ(check(*updater, false), UpdateNotice::Kind::upToDate);
    EXPECT_TRUE(shown.isEmpty()) << "a scheduled check stays quiet without news";
    // A check asked for by the user does show the up-to-date notice.
    EXPECT_EQ(check(*updater, true), UpdateNotice::Kind::upToDate);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Audio Wendle 0.1.0 is currently the newest version available."));
}

TEST_F(SoftwareUpdaterChecks, FailedChecksAreShownWhenAskedAndOtherwiseLogged)
{
    // This one title alone is longer than maximumFeedSize, which pushes the feed past the limit.
    QByteArray huge = feedWith(QByteArray("<item><title>") + QByteArray(SoftwareUpdater::maximumFeedSize, 'x') +
                               "</title></item>");
    struct Case {
        const char* what;
        std::function<std::unique_ptr<SoftwareUpdater>()> make;
        QString reason;
    };
    // reason is the expected text after the shared prefix; the missing-file case leaves it empty,
    // so only the prefix is checked.
    const std::vector<Case> cases = {
        {"no feed", [&] { return makeUpdater(QUrl()); }, QStringLiteral("No update feed is set.")},
        {"plain http", [&] { return makeUpdater(QUrl(QStringLiteral("http://audiowendle.org/appcast.xml"))); },
         QStringLiteral("The update feed must be an https or file address: http://audiowendle.org/appcast.xml")},
        {"missing file", [&] { return makeUpdater(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.xml")))); }, {}},
        {"malformed", [&] { return makeUpdater(QByteArray("<rss><channel><item>")); },
         QStringLiteral("The update feed is malformed: ")},
        {"too large", [&] { return makeUpdater(huge); }, QStringLiteral("The update feed is too large.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        auto updater = c.make();
        {
            // A scheduled check that fails shows nothing and writes exactly one log line.
            platform::LogCapture console;
            EXPECT_EQ(check(*updater, false), UpdateNotice::Kind::failed);
            EXPECT_TRUE(shown.isEmpty());
            ASSERT_EQ(console.lines().size(), 1);
            EXPECT_TRUE(console.lines()[0].startsWith(QStringLiteral("An error occurred while checking for updates: ") + c.reason))
                << console.lines()[0].toStdString();
        }
        // The same failure is shown when the user asks.
        EXPECT_EQ(check(*updater, true), UpdateNotice::Kind::failed);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("Update Error!"));
        EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("An error occurred while checking for updates: ") + c.reason));
        // A failed check still records its date.
        EXPECT_TRUE(updater->lastUpdateCheckDate().isValid());
    }
}

TEST_F(SoftwareUpdaterChecks, PropertiesAreTheStoredPreferencesBothWays)
{
    auto updater = makeUpdater(QUrl());
    // Automatic checks start off, and the interval starts at its default.
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    EXPECT_EQ(updater->updateCheckInterval(), SoftwareUpdater::defaultCheckInterval);

    QSignalSpy automatic(updater.get(), &SoftwareUpdater::automaticallyChecksForUpdatesChanged);
    QSignalSpy interval(updater.get(), &SoftwareUpdater::updateCheckIntervalChanged);
    // What a preferences pane bound to the store writes.
    defaults->setInteger(SoftwareUpdater::checkIntervalKey, 7 * 24 * 3600);
    EXPECT_EQ(interval.count(), 1);
    EXPECT_EQ(updater->property("updateCheckInterval").toLongLong(), 7 * 24 * 3600);
    // What a binding to the property writes.
    EXPECT_TRUE(updater->setProperty("automaticallyChecksForUpdates", true));
    EXPECT_EQ(automatic.count(), 1);
    EXPECT_TRUE(defaults->boolForKey(SoftwareUpdater::automaticChecksKey));
    updater->setUpdateCheckInterval(3600);
    EXPECT_EQ(defaults->integerForKey(SoftwareUpdater::checkIntervalKey), 3600);
    EXPECT_EQ(interval.count(), 2);
}

TEST_F(SoftwareUpdaterChecks, AutomaticChecksRunOnTheirIntervalOnlyWhileSwitchedOn)
{
    auto updater = makeUpdater(feedWith("<item><su:version>0.9</su:version></item>"));
    // There is no next date while automatic checks are off.
    EXPECT_FALSE(updater->nextScheduledCheckDate().isValid());

    // Last checked two days ago on a daily schedule: due at once, by itself.
    const QDateTime twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2);
    defaults->setValue(SoftwareUpdater::lastCheckTimeKey, twoDaysAgo);
    QSignalSpy finished(updater.get(), &SoftwareUpdater::checkFinished);
    // Switching on starts the overdue check by itself, with no call to a check method.
    updater->setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].version, QStringLiteral("0.9"));

    // The next one a day after that check; never closer than an hour.
    const QDateTime last = updater->lastUpdateCheckDate();
    EXPECT_GT(last, twoDaysAgo);
    EXPECT_EQ(updater->nextScheduledCheckDate(), last.addSecs(SoftwareUpdater::defaultCheckInterval));
    updater->setUpdateCheckInterval(60);
    // An interval of 60 seconds is raised to minimumCheckInterval when the next date is worked
    // out.
    EXPECT_EQ(updater->nextScheduledCheckDate(), last.addSecs(SoftwareUpdater::minimumCheckInterval));
    updater->setAutomaticallyChecksForUpdates(false);
    // Switching off clears the schedule.
    EXPECT_FALSE(updater->nextScheduledCheckDate().isValid());
}

TEST(SoftwareUpdaterMessage, OffersTheReleasePageAndShowsFeedTextAsWritten)
{
    UpdateNotice notice;
    notice.kind = UpdateNotice::Kind::updateAvailable;
    notice.title = QStringLiteral("A new version of Audio Wendle is available!");
    // The text holds markup that must be shown as written, not rendered.
    notice.text = QStringLiteral("Audio Wendle <b>2</b> is now available—you have 0.1.0.");
    notice.releasePage = QUrl(QStringLiteral("https://audiowendle.org/releases/2?from=app&x=<y>"));
    SoftwareUpdater::showMessageBox(notice);

    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
            box = candidate;
    }
    ASSERT_NE(box, nullptr);
    // The tags appear escaped in the box, so the feed's text cannot format or hide anything there.
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("&lt;b&gt;2&lt;/b&gt;")));
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("<b>")));
    QPushButton* open = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Open Release Page"))
            open = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(open, nullptr);
    // WorkspaceCapture records the URLs the workspace is asked to open instead of opening them.
    platform::WorkspaceCapture workspace;
    QPointer<QMessageBox> watched = box;
    QTest::mouseClick(open, Qt::LeftButton);
    // The page is opened exactly as given, with its query and angle brackets kept.
    EXPECT_EQ(workspace.openedUrls(), QList<QUrl>{notice.releasePage});
    // The QPointer turns null once the box is deleted, which shows that the click also closed it.
    EXPECT_TRUE(runUntil([&] { return watched.isNull(); }));
}
