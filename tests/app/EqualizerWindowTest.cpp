/*
 * Tests the equalizer window against the shared AudioEqualizer model and the stored user defaults.
 * The base fixture builds the window through EqualizerWindowController::instantiate and exposes
 * its content view controller. Gains travel both ways between the model and the sliders, with one
 * slider step equal to a tenth of a decibel. The preset dialogs open as popovers from the content
 * controller, and the user defaults keep both the manual curve and the list of user presets. The
 * PresetDialogs fixture adds helpers that save presets through the real save dialog and read the
 * stored names back.
 */
#include "ShellTestSupport.h"
#include "app/EqualizerBgView.h"
#include "app/EqualizerPresetDialogs.h"
#include "app/EqualizerViewController.h"
#include "app/ShellControllers.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {


// Fixture for the tests below; the base fixture supplies content and controller, made with the
// factory passed in the constructor.
class EqualizerWindow : public shell_testing::WindowTest<EqualizerWindowController, EqualizerViewController> {
protected:
    EqualizerWindow() : WindowTest(&EqualizerWindowController::instantiate) {}

    // Puts the global gain slider first, then every band slider in frequencySliders order, so
    // loops can check enabling across all of them.
    QList<QSlider*> allSliders() const
    {
        QList<QSlider*> sliders{content->globalGainSlider};
        for (const auto& slider : content->frequencySliders)
            sliders.append(slider);
        return sliders;
    }

    // The popover panel that shows the controller's view, if one does.
    static QWidget* panelShowing(platform::ViewController* dialog)
    {
        // The null and isViewLoaded checks come first, so a dialog that was never created or never
        // loaded counts as not showing.
        if (!dialog || !dialog->isViewLoaded())
            return nullptr;
        QWidget* panel = dialog->view()->window();
        // QWidget::window() returns the widget itself when it has no parent window, so a view that
        // is its own window is not treated as a shown panel.
        return panel != dialog->view() && panel->isVisible() ? panel : nullptr;
    }

    // One model shared by the whole process; each test reads and writes the same instance the
    // window is bound to.
    AudioEqualizer& equalizer = AudioEqualizer::shared();
};

// Slider values are the model gain times ten, so -2.5 dB becomes -25 and 4.5 dB becomes 45;
// "frequency3" is slider index 2.
TEST_F(EqualizerWindow, SlidersFollowTheModel)
{
    equalizer.setGlobalGain(-2.5f);
    equalizer.setFrequency3Gain(4.5f);
    equalizer.setFrequency10Gain(-12);
    EXPECT_EQ(content->globalGainSlider->value(), -25);
    EXPECT_EQ(content->frequencySliders[2]->value(), 45);
    EXPECT_EQ(content->frequencySliders[9]->value(), -120);

    // Choosing a preset moves all ten band sliders.
    const int index = int(equalizer.presets().size()) - 1;
    // Index 0 is the manual preset, so the last index must be above 0 for a built-in curve to be
    // tested.
    ASSERT_GT(index, 0);
    equalizer.setCurrentPresetIndex(index);
    const QList<float> gains = equalizer.presets()[index]->frequencyGains();
    for (int band = 0; band < 10; ++band)
        EXPECT_EQ(content->frequencySliders[band]->value(), std::lround(gains[band] * 10)) << band;
    EXPECT_EQ(content->presetPopup->currentIndex(), index);
}

// The reverse direction: slider -33 becomes -3.3 dB and slider 60 becomes 6.0 dB.
TEST_F(EqualizerWindow, TheModelFollowsTheSliders)
{
    content->frequencySliders[4]->setValue(-33);
    EXPECT_FLOAT_EQ(equalizer.frequency5Gain(), -3.3f);
    content->globalGainSlider->setValue(60);
    EXPECT_FLOAT_EQ(equalizer.globalGain(), 6.0f);

    // The sliders are enabled only while the equalizer is active, and the window must be shown so
    // the key press reaches the focused slider.
    equalizer.setActive(true);
    show();
    QSlider* first = content->frequencySliders[0];
    first->setFocus();
    const int before = first->value();
    // Key_Up raises the value by one singleStep, and the model must follow it in tenths.
    QTest::keyClick(first, Qt::Key_Up);
    EXPECT_EQ(first->value(), before + first->singleStep());
    EXPECT_FLOAT_EQ(equalizer.frequency1Gain(), first->value() / 10.0f);
    // Every other band stays where it was.
    EXPECT_FLOAT_EQ(equalizer.frequency2Gain(), content->frequencySliders[1]->value() / 10.0f);
}

// A screen reader hears each slider by its band and its gain in decibels, not "slider, 35";
// setting a value through it moves the model as the keyboard does.
TEST_F(EqualizerWindow, SlidersReadAsBandsAndDecibels)
{
    // Accessible values are stated in decibels, while the sliders work in tenths.
    equalizer.setActive(true);
    equalizer.setGlobalGain(-2.5f);
    equalizer.setFrequency6Gain(3.5f);
    equalizer.setFrequency10Gain(0);
    struct Case {
        QSlider* slider;
        const char* name;
        double value;
        const char* text;
    };
    // Positive values get a leading "+" and zero has no sign; every slider reports a range of -12
    // to 12 dB, not the slider's own -120 to 120.
    const Case cases[] = {
        {content->globalGainSlider, "Global Gain", -2.5, "-2.5 dB"},
        {content->frequencySliders[0], "32 Hz", 0, "0 dB"},
        {content->frequencySliders[5], "1 kHz", 3.5, "+3.5 dB"},
        {content->frequencySliders[9], "16 kHz", 0, "0 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(c.slider);
        ASSERT_TRUE(slider && slider->valueInterface());
        EXPECT_EQ(slider->role(), QAccessible::Slider);
        EXPECT_EQ(slider->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_DOUBLE_EQ(slider->valueInterface()->currentValue().toDouble(), c.value);
        EXPECT_EQ(slider->text(QAccessible::Value), QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(slider->valueInterface()->minimumValue().toDouble(), -12);
        EXPECT_DOUBLE_EQ(slider->valueInterface()->maximumValue().toDouble(), 12);
    }

    // Writing through the accessible value interface sets the model directly; 40 dB is outside the
    // range and ends up clamped to 12 dB.
    QAccessibleValueInterface* band = QAccessible::queryAccessibleInterface(content->frequencySliders[2])->valueInterface();
    band->setCurrentValue(-4.2);
    EXPECT_FLOAT_EQ(equalizer.frequency3Gain(), -4.2f);
    band->setCurrentValue(40.0);
    EXPECT_FLOAT_EQ(equalizer.frequency3Gain(), 12.0f);
}

TEST_F(EqualizerWindow, SlidersAreEnabledWhileTheEqualizerIsOn)
{
    // With the equalizer off, every slider is disabled and the switch is unchecked; clicking the
    // switch turns the model on and enables them all.
    equalizer.setActive(false);
    for (QSlider* slider : allSliders())
        EXPECT_FALSE(slider->isEnabled()) << slider->objectName().toStdString();
    EXPECT_FALSE(content->activeSwitch->isChecked());

    content->activeSwitch->click();
    EXPECT_TRUE(equalizer.active());
    for (QSlider* slider : allSliders())
        EXPECT_TRUE(slider->isEnabled()) << slider->objectName().toStdString();
}

TEST_F(EqualizerWindow, PresetMenuShowsAndChoosesThePresets)
{
    // The menu lists the model's presets in the same order, with the manual preset at index 0.
    QComboBox& menu = *content->presetPopup;
    ASSERT_EQ(menu.count(), equalizer.presets().size());
    for (int i = 0; i < menu.count(); ++i)
        EXPECT_EQ(menu.itemText(i), equalizer.presets()[i]->name());
    EXPECT_EQ(menu.itemText(0), AudioEqualizer::manualPresetName());

    // Picking an item selects that preset in the model and loads its gains.
    menu.setCurrentIndex(2);
    EXPECT_EQ(equalizer.currentPresetIndex(), 2);
    EXPECT_EQ(equalizer.frequencyGains(), equalizer.presets()[2]->frequencyGains());

    // Renaming the preset object updates the menu text without any call on the menu.
    equalizer.presets()[2]->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(menu.itemText(2), QStringLiteral("Renamed"));
}

// Closing the window archives the current curve as the manual preset: 70 is stored as 7.0 dB and
// -25 as -2.5 dB.
TEST_F(EqualizerWindow, ManualPresetIsSavedWhenTheViewGoes)
{
    show();
    ASSERT_EQ(equalizer.currentPresetIndex(), 0);
    content->frequencySliders[0]->setValue(70);
    content->frequencySliders[9]->setValue(-25);
    controller->close();

    const auto stored = platform::UserDefaults::standard().dataForKey(UserDefaultKeys::equalizerManualPresetData);
    ASSERT_TRUE(stored.has_value());
    const auto manual = EqualizerPreset::unarchivePreset(*stored);
    ASSERT_TRUE(manual);
    EXPECT_FLOAT_EQ(manual->frequencyGains()[0], 7.0f);
    EXPECT_FLOAT_EQ(manual->frequencyGains()[9], -2.5f);
}

// The save button opens the save dialog as a panel whose top edge is no higher than the bottom of
// the window's title bar.
TEST_F(EqualizerWindow, PresetButtonsShowOneDialogEachUnderTheTitleBar)
{
    show();
    platform::LogCapture log;
    content->savePresetButton->click();
    platform::ViewController* save = content->saveEqualizerPresetViewController();
    ASSERT_NE(dynamic_cast<SaveEqualizerPresetViewController*>(save), nullptr);
    QWidget* panel = panelShowing(save);
    ASSERT_NE(panel, nullptr);
    QWidget* titleBar = controller->window()->titleBar();
    // mapToGlobal of the title bar's bottom-left corner gives its lower edge on screen; the -1
    // allows for a single pixel of rounding.
    EXPECT_GE(panel->geometry().top(), titleBar->mapToGlobal(QPoint(0, titleBar->height())).y() - 1);

    // It stays up until the program closes it.
    QTest::mouseClick(content->frequencySliders[3], Qt::LeftButton);
    EXPECT_NE(panelShowing(save), nullptr);

    // processEvents lets queued events run before the panel is checked again.
    save->dismissController();
    QApplication::processEvents();
    EXPECT_EQ(panelShowing(save), nullptr);
    // Opening again reuses the same dialog controller, and it logs the save line a second time,
    // which makes two in total.
    content->savePreset();
    EXPECT_EQ(content->saveEqualizerPresetViewController(), save);
    EXPECT_NE(panelShowing(save), nullptr);
    EXPECT_EQ(log.lines().count(EqualizerViewController::savePresetLine), 2);

    // The manage button opens its own dialog and logs the manage line.
    content->managePresetsButton->click();
    EXPECT_NE(dynamic_cast<ManageEqualizerPresetsViewController*>(content->manageEqualizerPresetsViewController()),
              nullptr);
    EXPECT_NE(panelShowing(content->manageEqualizerPresetsViewController()), nullptr);
    EXPECT_TRUE(log.contains(EqualizerViewController::managePresetsLine));
}

// A controller with no window still logs and creates the manage dialog, but no panel appears.
TEST_F(EqualizerWindow, WithoutAWindowTheDialogIsMadeButNotShown)
{
    EqualizerViewController alone;
    alone.view();
    platform::LogCapture log;
    alone.managePresets();
    EXPECT_TRUE(log.contains(EqualizerViewController::managePresetsLine));
    ASSERT_NE(alone.manageEqualizerPresetsViewController(), nullptr);
    EXPECT_EQ(panelShowing(alone.manageEqualizerPresetsViewController()), nullptr);
}

// The background view keeps pointers to the same slider widgets; the global gain slider sits
// directly on it, and the band sliders sit inside its stack view.
TEST_F(EqualizerWindow, BackgroundViewKnowsItsSliders)
{
    EqualizerBgView& background = *content->backgroundView;
    EXPECT_EQ(background.globalGainSlider, content->globalGainSlider);
    EXPECT_EQ(background.frequency1Slider, content->frequencySliders[0]);
    EXPECT_EQ(background.frequency10Slider, content->frequencySliders[9]);
    ASSERT_NE(background.stackView, nullptr);
    EXPECT_EQ(background.stackView->parentWidget(), &background);
    EXPECT_EQ(content->globalGainSlider->parentWidget(), &background);
    EXPECT_EQ(content->frequencySliders[0]->parentWidget(), background.stackView);
}

// The preset dialogs, shown from the equalizer window as the user opens them.
class PresetDialogs : public EqualizerWindow {
protected:
    // Keeps only the presets with userMade(), in model order; the manual and built-in presets are
    // left out.
    EqualizerPresetList userPresets() const
    {
        EqualizerPresetList list;
        for (const auto& preset : equalizer.presets())
            if (preset->userMade())
                list.append(preset);
        return list;
    }
    static QStringList storedUserPresetNames()
    {
        // Returns an empty list when nothing is stored or the archive fails to decode, because of
        // the value_or fallback.
        QStringList names;
        const auto data = platform::UserDefaults::standard().dataForKey(UserDefaultKeys::equalizerUserPresetsData);
        if (!data)
            return names;
        for (const auto& preset : EqualizerPreset::unarchivePresets(*data).value_or(EqualizerPresetList{}))
            names.append(preset->name());
        return names;
    }
    // The window shown, the user presets "Alpha" and "Beta" saved, the manage dialog open.
    void manageAlphaAndBeta(ManageEqualizerPresetsViewController*& manage)
    {
        // The out-parameter lets this void helper use ASSERT; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so a failure here stops the test.
        show();
        saveAs(QStringLiteral("Alpha"));
        saveAs(QStringLiteral("Beta"));
        content->managePresets();
        manage = dynamic_cast<ManageEqualizerPresetsViewController*>(content->manageEqualizerPresetsViewController());
        ASSERT_NE(manage, nullptr);
    }
    void saveAs(const QString& name)
    {
        // Opens the save dialog, types the name and presses Return; after queued events run, the
        // panel must be gone.
        content->savePreset();
        auto* save = dynamic_cast<SaveEqualizerPresetViewController*>(content->saveEqualizerPresetViewController());
        ASSERT_NE(save, nullptr);
        save->presetNameTextField->setText(name);
        QTest::keyClick(save->presetNameTextField, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(panelShowing(save), nullptr);
    }
};

// Saving keeps the current curve in the manual preset, adds a user preset with the same gains,
// selects it and stores its name.
TEST_F(PresetDialogs, SavingMakesTheCurveAUserPresetAndSelectsIt)
{
    show();
    content->frequencySliders[0]->setValue(30);
    content->frequencySliders[5]->setValue(-15);
    const QList<float> curve = equalizer.frequencyGains();

    saveAs(QStringLiteral("Rock"));
    const auto& presets = equalizer.presets();
    EXPECT_EQ(presets.first()->name(), AudioEqualizer::manualPresetName());
    EXPECT_EQ(presets.first()->frequencyGains(), curve);
    const int index = equalizer.currentPresetIndex();
    ASSERT_GT(index, 0);
    EXPECT_EQ(presets[index]->name(), QStringLiteral("Rock"));
    EXPECT_EQ(presets[index]->frequencyGains(), curve);
    EXPECT_EQ(content->presetPopup->currentText(), QStringLiteral("Rock"));
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("Rock")});

    // The same name again keeps both; the later is chosen. The field keeps its last text.
    content->frequencySliders[0]->setValue(-40);
    // The dialog reopens with the previous name still in the field; calling savePreset directly
    // adds a second "Rock", and its first band holds -4.0 dB from slider -40.
    content->savePreset();
    auto* save = dynamic_cast<SaveEqualizerPresetViewController*>(content->saveEqualizerPresetViewController());
    EXPECT_EQ(save->presetNameTextField->text(), QStringLiteral("Rock"));
    save->savePreset();
    EXPECT_EQ(userPresets().size(), 2);
    EXPECT_EQ(equalizer.presets()[equalizer.currentPresetIndex()]->frequencyGains()[0], -4.0f);
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("Rock"), QStringLiteral("Rock")}));
}

// Clearing the text field pointer makes savePreset only close the panel, and no preset is added.
TEST_F(PresetDialogs, WithoutItsTextFieldSavingOnlyCloses)
{
    show();
    content->savePreset();
    auto* save = dynamic_cast<SaveEqualizerPresetViewController*>(content->saveEqualizerPresetViewController());
    ASSERT_NE(save, nullptr);
    const qsizetype before = equalizer.presets().size();
    save->presetNameTextField = nullptr;
    save->savePreset();
    QApplication::processEvents();
    EXPECT_EQ(panelShowing(save), nullptr);
    EXPECT_EQ(equalizer.presets().size(), before);
}

TEST_F(PresetDialogs, ManagingRenamesAndRemovesOnlyUserPresetsAndStoresThemOnClosing)
{
    ManageEqualizerPresetsViewController* manage = nullptr;
    ASSERT_NO_FATAL_FAILURE(manageAlphaAndBeta(manage));
    // The table model lists only user presets, in the order they were saved.
    QAbstractItemModel& rows = *manage->tableView->model();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.index(0, 0).data().toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(rows.index(1, 0).data().toString(), QStringLiteral("Beta"));

    // Renaming edits the preset itself, which keeps its place.
    const int selected = equalizer.currentPresetIndex();
    const EqualizerPresetPointer beta = equalizer.presets()[selected];
    ASSERT_EQ(beta->name(), QStringLiteral("Beta"));
    // setData renames the selected preset object in place, and the menu follows; the stored names
    // change only when the dialog closes.
    EXPECT_TRUE(rows.setData(rows.index(1, 0), QStringLiteral("Aardvark")));
    EXPECT_EQ(beta->name(), QStringLiteral("Aardvark"));
    EXPECT_EQ(equalizer.presets()[selected], beta);
    EXPECT_EQ(content->presetPopup->itemText(selected), QStringLiteral("Aardvark"));
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    // Removing the selected preset hands its curve, still sounding, to "Manual", which the
    // menu then shows: the menu and the curve agree.
    const QList<float> gains = equalizer.frequencyGains();
    // Removing the selected preset moves the selection to index 0, and the manual preset takes
    // over its gains, so the sound and the menu stay in step.
    manage->tableView->selectRow(1);
    manage->removeButton->click();
    EXPECT_EQ(rows.rowCount(), 1);
    EXPECT_FALSE(equalizer.presets().contains(beta));
    EXPECT_EQ(equalizer.currentPresetIndex(), 0);
    EXPECT_EQ(content->presetPopup->currentIndex(), 0);
    EXPECT_EQ(equalizer.frequencyGains(), gains);
    EXPECT_EQ(equalizer.presets().first()->frequencyGains(), gains);

    manage->dismissController();
    QApplication::processEvents();
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("Alpha")});

    // Closing it again without edits stores the same list again.
    platform::UserDefaults::standard().removeObject(UserDefaultKeys::equalizerUserPresetsData);
    content->managePresets();
    manage->dismissController();
    QApplication::processEvents();
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("Alpha")});
}

// As a screen reader hears them: each dialog by its title, the list by its caption and its
// column, its rows by the presets' names.
TEST_F(PresetDialogs, DialogsReadWithTheirTitlesAndTheListWithItsCaption)
{
    ManageEqualizerPresetsViewController* manage = nullptr;
    ASSERT_NO_FATAL_FAILURE(manageAlphaAndBeta(manage));
    content->savePreset();
    const struct {
        platform::ViewController* dialog;
        const char* title;
    } dialogs[] = {{content->saveEqualizerPresetViewController(), "Save Preset"}, {manage, "Manage Presets"}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.title);
        QWidget* panel = panelShowing(d.dialog);
        ASSERT_NE(panel, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
        EXPECT_EQ(accessible->role(), QAccessible::Dialog);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(d.title));
    }

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(manage->tableView);
    EXPECT_EQ(list->role(), QAccessible::Table);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Your presets (double-click a name to rename it):"));
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("Beta"));
    EXPECT_EQ(table->columnDescription(0), QStringLiteral("Name"));
}

// The equalizer window closed over the manage dialog takes the dialog with it; the edits
// are stored all the same.
TEST_F(PresetDialogs, ManagingStoresTheEditsWhenTheWindowGoesWithTheDialogOpen)
{
    // The removal of Alpha is not stored while the dialog is open; destroying the window
    // controller stores it after queued events run.
    ManageEqualizerPresetsViewController* manage = nullptr;
    ASSERT_NO_FATAL_FAILURE(manageAlphaAndBeta(manage));
    ASSERT_NE(panelShowing(manage), nullptr);
    manage->tableView->selectRow(0);
    manage->removeButton->click();
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    controller.reset();
    QApplication::processEvents();
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("Beta")});
}

} // namespace
