/*
 * Tests a touch bar model and the strip that draws it at the bottom of ordinary windows. A shared
 * helper builds the document bar with five items, one of them a popover that holds a bar of its
 * own, and StripWindow places that bar's strip under a stretching placeholder. The tests check
 * lookup and in-place replacement by identifier, and that the shared show-touch-bar preference and
 * its checkable menu action drive every strip's visibility and the stored default. They also check
 * that mouse and keys reach the strip's controls, and how Space and Escape pass between a focused
 * opener, the popover and a window shortcut.
 */
#include "platform/ui/TouchBar.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// The document window's bar: play/pause, the times around a slider, volume in a popover.
TouchBar* makeDocumentBar(QObject* parent)
{
    // The bar is parented to the caller's object, so the QObject tree deletes it with that owner;
    // the order of the addItem calls is the order defaultItemIdentifiers reports.
    auto* bar = new TouchBar(parent);
    bar->addItem(new CustomTouchBarItem("playPauseItem", new QPushButton("Play")));
    bar->addItem(new CustomTouchBarItem("timeElapsed", new QLabel("00:00")));
    bar->addItem(new SliderTouchBarItem("timeSlider"));
    bar->addItem(new CustomTouchBarItem("timeRemaining", new QLabel("-00:00")));
    auto* volume = new PopoverTouchBarItem("volumePopover");
    // The tests find the popover's opener button in the strip by this label text.
    volume->setCollapsedRepresentationLabel("Volume");
    // The volume slider goes into the popover's own bar, so the outer bar's lookup does not find
    // it.
    volume->popoverTouchBar()->addItem(new SliderTouchBarItem("volumeSlider"));
    bar->addItem(volume);
    return bar;
}

// Test window whose column puts a stretching empty widget above the strip, so the strip sits at
// the bottom.
struct StripWindow {
    StripWindow()
    {
        auto* column = new QVBoxLayout(&widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QWidget, 1);
        bar = makeDocumentBar(&widget);
        // The layout reparents the strip to the window, which then owns it.
        strip = new TouchBarStrip(bar);
        column->addWidget(strip);
        widget.resize(600, 200);
        // The window is shown so that the strip's isVisible depends only on the preference, since
        // a child of a hidden window never counts as visible.
        widget.show();
    }
    QWidget widget;
    TouchBar* bar;
    TouchBarStrip* strip;
};

class TouchBarTest : public ::testing::Test {
protected:
    // The preference lives in the standard defaults that every test shares; removing the key
    // before and after each test keeps a true value from making the next test's strips start
    // visible.
    void SetUp() override { UserDefaults::standard().removeObject(TouchBarPreference::showTouchBarKey); }
    void TearDown() override { UserDefaults::standard().removeObject(TouchBarPreference::showTouchBarKey); }
};

} // namespace

TEST_F(TouchBarTest, ItemsAreFoundByIdentifier)
{
    QObject owner;
    TouchBar* bar = makeDocumentBar(&owner);
    EXPECT_EQ(bar->defaultItemIdentifiers(),
              QStringList({"playPauseItem", "timeElapsed", "timeSlider", "timeRemaining", "volumePopover"}));

    auto* play = qobject_cast<CustomTouchBarItem*>(bar->itemForIdentifier("playPauseItem"));
    ASSERT_TRUE(play);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(play->view()));
    auto* elapsed = qobject_cast<CustomTouchBarItem*>(bar->itemForIdentifier("timeElapsed"));
    ASSERT_TRUE(elapsed);
    EXPECT_TRUE(qobject_cast<QLabel*>(elapsed->view()));
    auto* slider = qobject_cast<SliderTouchBarItem*>(bar->itemForIdentifier("timeSlider"));
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->slider());
    auto* popover = qobject_cast<PopoverTouchBarItem*>(bar->itemForIdentifier("volumePopover"));
    ASSERT_TRUE(popover);
    EXPECT_TRUE(qobject_cast<SliderTouchBarItem*>(popover->popoverTouchBar()->itemForIdentifier("volumeSlider")));

    // Items inside a popover belong to its bar only; missing ones are none.
    EXPECT_EQ(bar->itemForIdentifier("volumeSlider"), nullptr);
    EXPECT_EQ(bar->itemForIdentifier("nothing"), nullptr);
    // Lookup returns the base item type, so a cast to the wrong subclass yields null rather than a
    // misread item.
    EXPECT_FALSE(qobject_cast<SliderTouchBarItem*>(bar->itemForIdentifier("timeElapsed")));

    // An identifier given again replaces its item in place.
    QPointer<QWidget> oldView = elapsed->view();
    // Reusing the identifier "timeElapsed" keeps the count at 5 and the item at index 1.
    bar->addItem(new CustomTouchBarItem("timeElapsed", new QPushButton("0")));
    EXPECT_EQ(bar->defaultItemIdentifiers().size(), 5);
    EXPECT_EQ(bar->defaultItemIdentifiers().at(1), "timeElapsed");
    EXPECT_TRUE(qobject_cast<QPushButton*>(qobject_cast<CustomTouchBarItem*>(bar->itemForIdentifier("timeElapsed"))->view()));
    // The QPointer goes null once its widget is deleted, so replacing an item also deletes the old
    // item's view.
    EXPECT_TRUE(oldView.isNull());
}

TEST_F(TouchBarTest, TheMenuCommandShowsAndHidesTheStripInEveryWindow)
{
    // Both windows are built while the key is absent, so their strips start hidden.
    StripWindow first, second;
    EXPECT_FALSE(TouchBarPreference::shared().showTouchBar());
    EXPECT_FALSE(first.strip->isVisible());
    EXPECT_FALSE(second.strip->isVisible());

    QObject menu;
    QAction* action = TouchBarPreference::shared().makeShowTouchBarAction(&menu);
    EXPECT_EQ(action->text(), "Show Touch Bar");
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());

    // Triggering checks the action, stores true in the defaults and shows the strip in every
    // existing window.
    action->trigger();
    EXPECT_TRUE(first.strip->isVisible());
    EXPECT_TRUE(second.strip->isVisible());
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(UserDefaults::standard().boolForKey(TouchBarPreference::showTouchBarKey));
    // A shown strip takes the fixed stripHeight.
    EXPECT_EQ(first.strip->height(), TouchBarStrip::stripHeight);

    // A window opened now shows its strip from the start.
    StripWindow third;
    EXPECT_TRUE(third.strip->isVisible());

    // Toggling through the preference rather than the action still unchecks the action, so the two
    // stay in step.
    TouchBarPreference::shared().toggleTouchBar();
    EXPECT_FALSE(first.strip->isVisible());
    EXPECT_FALSE(third.strip->isVisible());
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(UserDefaults::standard().boolForKey(TouchBarPreference::showTouchBarKey));
}

TEST_F(TouchBarTest, TheStripsControlsWorkWithMouseAndKeyboard)
{
    // Set before the window is built, so the strip is shown from creation.
    TouchBarPreference::shared().setShowTouchBar(true);
    StripWindow window;
    auto* play = qobject_cast<QAbstractButton*>(
        qobject_cast<CustomTouchBarItem*>(window.bar->itemForIdentifier("playPauseItem"))->view());
    ASSERT_TRUE(play);
    EXPECT_TRUE(play->isVisible());
    QSignalSpy clicks(play, &QAbstractButton::clicked);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    ValueSlider* time = qobject_cast<SliderTouchBarItem*>(window.bar->itemForIdentifier("timeSlider"))->slider();
    // With the maximum at 200, one Right press makes the slider report 2.0.
    time->setMaxValue(200);
    EXPECT_TRUE(time->isVisible());
    QSignalSpy moves(time, &ValueSlider::userValueChanged);
    time->setFocus();
    QTest::keyClick(time, Qt::Key_Right);
    ASSERT_EQ(moves.count(), 1);
    EXPECT_DOUBLE_EQ(moves.at(0).at(0).toDouble(), 2.0);
    // A value set by code does not emit userValueChanged; only user input does, so the count stays
    // 1.
    time->setDoubleValue(90);
    EXPECT_EQ(moves.count(), 1);

    // The popover's button opens the volume slider in the strip; Escape closes it.
    auto* popover = qobject_cast<PopoverTouchBarItem*>(window.bar->itemForIdentifier("volumePopover"));
    ValueSlider* volume =
        qobject_cast<SliderTouchBarItem*>(popover->popoverTouchBar()->itemForIdentifier("volumeSlider"))->slider();
    EXPECT_FALSE(volume->isVisible());
    QToolButton* opener = nullptr;
    // The strip builds the opener itself, so the test finds it by its label.
    for (QToolButton* button : window.strip->findChildren<QToolButton*>())
        if (button->text() == "Volume")
            opener = button;
    ASSERT_TRUE(opener);
    QTest::mouseClick(opener, Qt::LeftButton);
    EXPECT_TRUE(popover->isPopoverShown());
    // While the popover is open the strip shows the popover's bar in place of the main one, which
    // hides the play button.
    EXPECT_EQ(window.strip->shownTouchBar(), popover->popoverTouchBar());
    EXPECT_TRUE(volume->isVisible());
    EXPECT_FALSE(play->isVisible());
    // Focus is checked loosely because a window that is not active may not be given focus.
    EXPECT_TRUE(volume->hasFocus() || QApplication::focusWidget() == volume || !window.widget.isActiveWindow());

    QTest::keyClick(volume, Qt::Key_Escape);
    EXPECT_FALSE(popover->isPopoverShown());
    EXPECT_FALSE(volume->isVisible());
    EXPECT_TRUE(play->isVisible());
    // Opening and closing the popover leaves the time slider's value alone.
    EXPECT_DOUBLE_EQ(time->doubleValue(), 90);

    // A slider item given anew shows its own slider in the strip, in the same place.
    auto* replacement = new SliderTouchBarItem("timeSlider");
    // Adding an item under an existing identifier places the new item's slider in the strip.
    window.bar->addItem(replacement);
    EXPECT_TRUE(replacement->slider()->isVisible());
    EXPECT_TRUE(window.strip->isAncestorOf(replacement->slider()));
}

// Space is the window's Play/Pause key, and the key that presses a focused button: a button
// that has the focus takes it, so the keyboard alone opens the volume slider.
TEST_F(TouchBarTest, SpacePressesTheFocusedButtonBeforeTheWindowsSpaceKey)
{
    TouchBarPreference::shared().setShowTouchBar(true);
    platform::Window window;
    TouchBar* bar = makeDocumentBar(&window);
    auto* strip = new TouchBarStrip(bar);
    window.setBottomStrip(strip);
    auto* plain = new QWidget;
    // StrongFocus lets the plain widget take focus for the final check.
    plain->setFocusPolicy(Qt::StrongFocus);
    window.contentView()->layout()->addWidget(plain);
    QAction playPause(&window);
    playPause.setShortcut(QKeySequence(Qt::Key_Space));
    // With WindowShortcut, Space triggers playPause anywhere in the window unless the focused
    // widget takes the key first.
    playPause.setShortcutContext(Qt::WindowShortcut);
    window.addAction(&playPause);
    QSignalSpy toggles(&playPause, &QAction::triggered);
    window.show();
    window.activateWindow();
    // Shortcuts and focus need the window to be the active one.
    QApplication::setActiveWindow(&window);
    auto* popover = qobject_cast<PopoverTouchBarItem*>(bar->itemForIdentifier("volumePopover"));
    QToolButton* opener = nullptr;
    for (QToolButton* button : strip->findChildren<QToolButton*>())
        if (button->text() == "Volume")
            opener = button;
    ASSERT_TRUE(opener);
    opener->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(opener->hasFocus());

    QTest::keyClick(opener, Qt::Key_Space);
    EXPECT_TRUE(popover->isPopoverShown()) << "Space did not press the focused button";
    // No toggle shows that the focused button used Space before the shortcut could.
    EXPECT_EQ(toggles.count(), 0);
    // The arrows move the volume at once, and Escape closes it again.
    ValueSlider* volume =
        qobject_cast<SliderTouchBarItem*>(popover->popoverTouchBar()->itemForIdentifier("volumeSlider"))->slider();
    volume->setMaxValue(1.0);
    // Starting at the maximum means a Left press must lower the value.
    volume->setDoubleValue(1.0);
    ASSERT_TRUE(volume->hasFocus()) << "the volume slider did not take the focus";
    // The key goes to whatever holds focus, so a lower value proves the slider itself received it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_LT(volume->doubleValue(), 1.0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popover->isPopoverShown());
    // Closing the popover with Escape gives the focus back to the opener.
    EXPECT_TRUE(opener->hasFocus());

    // Elsewhere Space is still the window's.
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_Space);
    // With a plain widget focused, nothing takes Space, so the window shortcut fires once.
    EXPECT_EQ(toggles.count(), 1);
}
