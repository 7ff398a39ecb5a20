/*
 * Tests the preferences window, which each test builds from the "Main" storyboard through open().
 * It must have exactly two panes, General then Updates. The tests check that appearance indexes
 * map to stored appearance names, that check boxes and pop-ups are bound both ways to the user
 * defaults, and that the update pane reflects and drives the shared SoftwareUpdater. Defaults
 * changed after the window opens must show up in its controls.
 */
#include "ShellTestSupport.h"
#include "app/PrefsViewControllers.h"
#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "engine/AppDefinitions.h"
#include "platform/services/SoftwareUpdater.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TaggedPopUpButton.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <memory>

namespace {

using shell_testing::ShellTest;

// Appearance names stored in the defaults: index 0 maps to vibrantDark, 1 to vibrantLight, and 2
// to aqua.
const QString vibrantDark = QStringLiteral("NSAppearanceNameVibrantDark");
const QString vibrantLight = QStringLiteral("NSAppearanceNameVibrantLight");
const QString aqua = QStringLiteral("NSAppearanceNameAqua");
const QString& automaticChecksKey = platform::SoftwareUpdater::automaticChecksKey;
const QString& checkIntervalKey = platform::SoftwareUpdater::checkIntervalKey;
const QString& lastCheckTimeKey = platform::SoftwareUpdater::lastCheckTimeKey;

class PreferencesWindow : public ShellTest {
protected:
    void open()
    {
        // Resetting replaces any earlier window, so a loop can open a fresh one for each case.
        controller.reset(platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
                             .instantiate<PreferencesWindowController>(StoryboardIdentifiers::preferencesWindowController));
        tabs = dynamic_cast<PrefsTabViewController*>(controller->contentViewController());
        ASSERT_NE(tabs, nullptr);
        const auto items = tabs->tabViewItems();
        ASSERT_EQ(items.size(), 2);
        general = dynamic_cast<PrefsGeneralViewController*>(items[0]);
        updates = dynamic_cast<PrefsUpdatesViewController*>(items[1]);
        ASSERT_NE(general, nullptr);
        ASSERT_NE(updates, nullptr);
    }
    void TearDown() override
    {
        // Releases the window before the base fixture's teardown runs.
        controller.reset();
        ShellTest::TearDown();
    }
    // Finds the pop-up by its object name inside the General pane's view.
    QComboBox& appearancePopup() { return *general->view()->findChild<QComboBox*>(QStringLiteral("appearancePopup")); }

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::unique_ptr<PreferencesWindowController> controller;
    PrefsTabViewController* tabs = nullptr;
    PrefsGeneralViewController* general = nullptr;
    PrefsUpdatesViewController* updates = nullptr;
};

TEST_F(PreferencesWindow, TabsAreGeneralThenUpdatesWhateverTheirTitles)
{
    // Tab titles stay fixed even after setTitle or the title property is changed.
    open();
    general->setTitle(QStringLiteral("Other"));
    updates->setProperty("title", QStringLiteral("Other"));
    EXPECT_EQ(general->title(), QStringLiteral("General"));
    EXPECT_EQ(updates->property("title").toString(), QStringLiteral("Updates"));
    QTabWidget* view = tabs->tabView();
    ASSERT_EQ(view->count(), 2);
    EXPECT_EQ(view->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(view->tabText(1), QStringLiteral("Updates"));
}

TEST_F(PreferencesWindow, GeneralPaneOpensOnTheStoredAppearance)
{
    struct Case {
        std::optional<QString> stored;
        int index;
        QString afterwards;
    };
    // No stored value, aqua, or any unknown name opens on index 2 and rewrites the stored value as
    // aqua.
    const Case cases[] = {
        {vibrantLight, 1, vibrantLight},
        {vibrantDark, 0, vibrantDark},
        {std::nullopt, 2, aqua},
        {aqua, 2, aqua},
        {QStringLiteral("NSAppearanceNameDarkAqua"), 2, aqua},
        {QStringLiteral("nonsense"), 2, aqua},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, so a value written by one case cannot leak into the next.
        defaults.resetForTesting();
        if (c.stored)
            defaults.setAppearance(*c.stored);
        open();
        general->view();
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("nothing")).toStdString());
        EXPECT_EQ(general->appearanceIndex(), c.index);
        EXPECT_EQ(appearancePopup().currentIndex(), c.index);
        EXPECT_EQ(defaults.appearance(), c.afterwards);
    }
}

TEST_F(PreferencesWindow, EverySetOfTheIndexWritesThePreference)
{
    open();
    general->view();
    QSignalSpy writes(&defaults, &platform::UserDefaults::appearanceChanged);
    // Out-of-range indexes such as 7 and -1 store aqua, just as index 2 does.
    const std::pair<int, QString> cases[] = {{0, vibrantDark}, {1, vibrantLight}, {2, aqua},
                                             {7, aqua},        {-1, aqua},         {1, vibrantLight}};
    for (const auto& [index, name] : cases) {
        general->setAppearanceIndex(index);
        EXPECT_EQ(defaults.appearance(), name) << index;
    }
    // Setting the same index again still emits appearanceChanged.
    const qsizetype before = writes.size();
    general->setAppearanceIndex(1);
    EXPECT_GT(writes.size(), before) << "written also when the value did not change";

    // The pop-up menu sets the index, and follows it.
    appearancePopup().setCurrentIndex(0);
    EXPECT_EQ(general->appearanceIndex(), 0);
    EXPECT_EQ(defaults.appearance(), vibrantDark);
    general->setAppearanceIndex(2);
    EXPECT_EQ(appearancePopup().currentIndex(), 2);
}

// The preferences without a place of their own: a check box each in the General pane, bound
// both ways to the stored value.
TEST_F(PreferencesWindow, GeneralPaneEditsTheWindowPlaybackAndLibraryPreferences)
{
    struct Case {
        const char* checkbox;
        const QString& key;
        const char* text;
    };
    const Case cases[] = {
        {"centerNewWindowsCheckbox", UserDefaultKeys::centerNewWindows, "Center new windows"},
        {"autoPlayOnOpenCheckbox", UserDefaultKeys::autoPlayOnOpen, "Start playing when a playlist opens"},
        {"addToItunesCheckbox", UserDefaultKeys::addToItunes, "Add exported tracks to the music library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkbox);
        // Each box opens checked from a stored true; a click stores false, and a later write of
        // true checks it again.
        defaults.setBool(c.key, true);
        open();
        auto* checkbox = general->view()->findChild<QCheckBox*>(QString::fromLatin1(c.checkbox));
        ASSERT_NE(checkbox, nullptr);
        EXPECT_EQ(checkbox->text(), QString::fromLatin1(c.text));
        EXPECT_TRUE(checkbox->isChecked());
        // Clicks four pixels in from the left at half the height, instead of at QTest's default
        // centre point.
        QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(4, checkbox->height() / 2));
        EXPECT_FALSE(defaults.boolForKey(c.key));
        defaults.setBool(c.key, true);
        EXPECT_TRUE(checkbox->isChecked());
        // Destroys the window so the next case opens against its own stored value.
        controller.reset();
    }
}

TEST_F(PreferencesWindow, UpdatesPaneEditsTheUpdateServicesPreferences)
{
    // Stored before the window opens, so the pop-up has to start on weekly.
    defaults.setValue(checkIntervalKey, PrefsUpdatesViewController::weekly);
    open();
    updates->view();
    platform::TaggedPopUpButton& interval = *updates->checkFrequencyPopup;
    QList<qint64> tags;
    for (int i = 0; i < interval.count(); ++i)
        tags.append(interval.itemData(i).toLongLong());
    // Item tags in seconds: an hour, a day, a week and thirty days. Choosing index 3 must store
    // the monthly value.
    EXPECT_EQ(tags, (QList<qint64>{3600, 86400, 604800, 2592000}));
    EXPECT_EQ(interval.selectedTag(), PrefsUpdatesViewController::weekly);

    interval.setCurrentIndex(3);
    EXPECT_EQ(defaults.integerForKey(checkIntervalKey), PrefsUpdatesViewController::monthly);
    defaults.setValue(checkIntervalKey, PrefsUpdatesViewController::hourly);
    EXPECT_EQ(interval.currentIndex(), 0);

    // The interval can be chosen only while automatic checks are on.
    EXPECT_FALSE(updates->autoCheckForUpdatesCheckbox->isChecked());
    EXPECT_FALSE(interval.isEnabled());
    updates->autoCheckForUpdatesCheckbox->click();
    EXPECT_TRUE(defaults.boolForKey(automaticChecksKey));
    EXPECT_TRUE(interval.isEnabled());
    defaults.setBool(automaticChecksKey, false);
    EXPECT_FALSE(updates->autoCheckForUpdatesCheckbox->isChecked());
    EXPECT_FALSE(interval.isEnabled());
}

TEST_F(PreferencesWindow, UpdatesPaneShowsTheDailyDefaultAndTheLastCheck)
{
    open();
    updates->view();
    // With nothing stored, the pane shows daily and the text "Never".
    EXPECT_EQ(updates->checkFrequencyPopup->selectedTag(), PrefsUpdatesViewController::daily);
    EXPECT_EQ(updates->lastCheckTextField->text(), QStringLiteral("Never"));

    const QDateTime checked(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    defaults.setValue(lastCheckTimeKey, checked);
    // The last check is shown in local time in the locale's short format.
    EXPECT_EQ(updates->lastCheckTextField->text(), QLocale().toString(checked.toLocalTime(), QLocale::ShortFormat));

}

TEST_F(PreferencesWindow, CheckNowAsksTheUpdateService)
{
    platform::SoftwareUpdater* updater = platform::SoftwareUpdater::shared();
    ASSERT_NE(updater, nullptr);
    const QUrl feed = updater->feedURL();
    QList<platform::UpdateNotice> notices;
    // Notices go to this list instead of a message box, and the empty feed URL makes the check end
    // at once with one checkFinished and a failed notice.
    updater->setPresenter([&notices](const platform::UpdateNotice& notice) { notices.append(notice); });
    // No feed: the check ends at once and tells the user, as a check the user asked for does.
    updater->setFeedURL(QUrl());
    QSignalSpy finished(updater, &platform::SoftwareUpdater::checkFinished);
    open();
    updates->view();
    updates->checkNowButton->click();
    EXPECT_EQ(finished.size(), 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().kind, platform::UpdateNotice::Kind::failed);
    // Puts back the default presenter and the original feed for later tests.
    updater->setPresenter(platform::SoftwareUpdater::showMessageBox);
    updater->setFeedURL(feed);
}

} // namespace
