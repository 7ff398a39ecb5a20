/*
 * Builds gallery windows for a screenshot script, each holding this folder's player controls and a
 * touch bar strip in one appearance. The only test is disabled, so gtest runs it only when
 * disabled tests are asked for. It keeps four windows on screen until a marker file appears or a
 * minute passes.
 */
#include "documents/PlayButton.h"
#include "documents/TimeSlider.h"
#include "documents/WaveformView.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/VisualEffectView.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A player-like window with every control of this folder, in one appearance.
QWidget* makeGallery(const QString& appearance, const QPoint& at)
{
    auto* window = new QWidget;
    window->setWindowTitle("Controls " + appearance);
    // The appearance is set on the window and again on the effect view, so the plain widgets and
    // the effect background both draw in it.
    platform::setAppearance(window, appearance);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* effect = new platform::VisualEffectView;
    platform::setAppearance(effect, appearance);
    auto* grid = new QGridLayout(effect);
    grid->setContentsMargins(16, 16, 16, 16);
    auto* wave = new WaveformView;
    wave->setMinimumHeight(60);
    // Light appearances get a faint black wave at 15 percent opacity; dark ones keep the default
    // color.
    if (!platform::Appearance::named(appearance)->isDark())
        wave->setWaveColor(QColor::fromRgbF(0, 0, 0, 0.15f));
    grid->addWidget(wave, 0, 0, 1, 4);
    auto* play = new PlayButton;
    play->setFixedSize(40, 40);
    auto* pause = new PlayButton;
    pause->setFixedSize(30, 30);
    // The second button starts in the pause state, so both button states appear in one picture.
    pause->setButtonState(PlayButtonState::pause, false);
    grid->addWidget(play, 1, 0);
    grid->addWidget(pause, 1, 1);
    auto* slider = new TimeSlider;
    // 90 of 200 seconds matches the labels: 90 s is 01:30, and 200 - 90 = 110 s is -01:50.
    slider->setMaxValue(200);
    slider->setDoubleValue(90);
    grid->addWidget(slider, 1, 2);
    grid->addWidget(new QLabel("01:30  -01:50"), 1, 3);
    // Only the slider's column stretches, so the labels and buttons keep their natural widths.
    grid->setColumnStretch(2, 1);
    column->addWidget(effect, 1);

    auto* bar = new platform::TouchBar(window);
    bar->addItem(new platform::CustomTouchBarItem("playPauseItem", new QPushButton("\u25B6")));
    bar->addItem(new platform::CustomTouchBarItem("timeElapsed", new QLabel("01:30")));
    auto* time = new platform::SliderTouchBarItem("timeSlider");
    time->slider()->setMaxValue(200);
    time->slider()->setDoubleValue(90);
    bar->addItem(time);
    bar->addItem(new platform::CustomTouchBarItem("timeRemaining", new QLabel("-01:50")));
    auto* volume = new platform::PopoverTouchBarItem("volumePopover");
    volume->setCollapsedRepresentationLabel("Volume");
    volume->popoverTouchBar()->addItem(new platform::SliderTouchBarItem("volumeSlider"));
    bar->addItem(volume);
    column->addWidget(new platform::TouchBarStrip(bar));

    window->resize(520, 200);
    window->move(at);
    window->show();
    return window;
}

} // namespace

// Run by scripts/screenshots/controls.sh under Xvfb: shows the controls in the dark and the
// light appearance until the script has taken its picture.
TEST(ControlsGallery, DISABLED_ShowForScreenshots)
{
    platform::TouchBarPreference::shared().setShowTouchBar(true);
    // The script names its marker file in WENDLE_GALLERY_DONE. If that is empty, the wait below
    // never succeeds and runs its full 60 seconds.
    const QString done = qEnvironmentVariable("WENDLE_GALLERY_DONE");
    std::unique_ptr<QWidget> windows[] = {
        std::unique_ptr<QWidget>(makeGallery(platform::NSAppearanceNameVibrantDark, {20, 20})),
        std::unique_ptr<QWidget>(makeGallery(platform::NSAppearanceNameAqua, {20, 260})),
        std::unique_ptr<QWidget>(makeGallery(platform::NSAppearanceNameVibrantLight, {560, 260})),
        std::unique_ptr<QWidget>(makeGallery(platform::NSAppearanceNameDarkAqua, {560, 20})),
    };
    // The popover open in the light windows shows the strip's second bar too.
    for (int i : {1, 2})
        if (auto* bar = windows[i]->findChild<platform::TouchBar*>())
            qobject_cast<platform::PopoverTouchBarItem*>(bar->itemForIdentifier("volumePopover"))->showPopover();
    testing_support::runUntil([&] { return !done.isEmpty() && QFile::exists(done); }, std::chrono::seconds(60));
}
