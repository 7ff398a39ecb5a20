/*
 * Builds the equalizer window's content from its form and binds it to an AudioEqualizer, the
 * shared one unless setAudioEqualizer replaces it. Sliders hold integer steps while the
 * equalizer's gains are in decibels, and gainToSlider and sliderToGain convert between the two on
 * each two-way binding made in viewDidLoad. loadView must run first: it fills the slider outlets,
 * gives the background view its four outlets, and binds the switch and the preset menu. The preset
 * menu is rebuilt whenever the preset list or a preset's name changes. Each preset dialog is made
 * on the first press of its button, then reused under the title bar.
 */
#include "app/EqualizerViewController.h"

#include "app/EqualizerBgView.h"
#include "app/EqualizerPresetDialogs.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Binding.h"
#include "platform/ui/SliderAccessibility.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "ui_EqualizerView.h"

#include <QToolButton>
#include <cmath>

namespace {

using platform::Binding;

// Decibels to slider steps, rounded half away from zero. For example, -3.26 dB becomes -32.6,
// which rounds to -33 steps.
QVariant gainToSlider(const QVariant& gain)
{
    return int(std::lround(gain.toDouble() * EqualizerViewController::sliderStepsPerDecibel));
}

QVariant sliderToGain(const QVariant& steps)
{
    // Slider steps back to decibels as a float. For example, 24 steps become 2.4 dB.
    return float(steps.toInt()) / EqualizerViewController::sliderStepsPerDecibel;
}

} // namespace

EqualizerViewController::EqualizerViewController(QObject* parent)
    : platform::ViewController(parent), audioEqualizer_(&AudioEqualizer::shared())
{
}

EqualizerViewController::~EqualizerViewController() = default;

void EqualizerViewController::setAudioEqualizer(AudioEqualizer* equalizer)
{
    // A null equalizer or the current one is ignored, and no signal is emitted for it.
    if (!equalizer || equalizer == audioEqualizer_)
        return;
    audioEqualizer_ = equalizer;
    emit audioEqualizerChanged();
}

QWidget* EqualizerViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::EqualizerView>();
    ui_->setupUi(view);
    globalGainSlider = ui_->globalGainSlider;
    // Band order is fixed here: index i holds band i+1. The ten entries match the size of
    // frequencySliders.
    QSlider* const bands[] = {ui_->frequency1Slider, ui_->frequency2Slider, ui_->frequency3Slider,
                              ui_->frequency4Slider, ui_->frequency5Slider, ui_->frequency6Slider,
                              ui_->frequency7Slider, ui_->frequency8Slider, ui_->frequency9Slider,
                              ui_->frequency10Slider};
    for (std::size_t i = 0; i < frequencySliders.size(); ++i)
        frequencySliders[i] = bands[i];
    // This must follow the loop above, because it walks frequencySliders.
    nameSlidersForAssistiveTechnologies();
    activeSwitch = ui_->activeSwitch;
    presetPopup = ui_->presetPopup;
    savePresetButton = ui_->savePresetButton;
    managePresetsButton = ui_->managePresetsButton;
    backgroundView = ui_->backgroundView;

    // What the scene connects: the background view's outlets, the buttons, the switch and
    // the preset menu.
    backgroundView->globalGainSlider = ui_->globalGainSlider;
    backgroundView->stackView = ui_->stackView;
    backgroundView->frequency1Slider = ui_->frequency1Slider;
    backgroundView->frequency10Slider = ui_->frequency10Slider;
    activeSwitch->setText(platform::localized("On"));
    savePresetButton->setText(platform::localized("Save Preset"));
    managePresetsButton->setText(platform::localized("Manage Presets"));
    connect(savePresetButton, &QPushButton::clicked, this, [this] { savePreset(); });
    connect(managePresetsButton, &QPushButton::clicked, this, [this] { managePresets(); });
    Binding::bind(activeSwitch, "checked", audioEqualizer_, "active");
    bindPresetMenu();
    return view;
}

// The band labels are drawn by the background view, so nothing names the sliders to a
// screen reader, and their steps are tenths of a decibel.
void EqualizerViewController::nameSlidersForAssistiveTechnologies()
{
    // Formats decibels rounded to a tenth with an explicit sign. Zero is written without a sign,
    // so -0.04 reads "0 dB", 0.3 reads "+0.3 dB" and -12 reads "-12.0 dB".
    const auto decibels = [](double gain) {
        const double tenths = std::round(gain * 10) / 10;
        return platform::localized("%1 dB").arg(tenths == 0 ? QStringLiteral("0") : QString::asprintf("%+.1f", tenths));
    };
    // The names follow the sliders' order from 32 Hz to 16 kHz, and are passed through localized
    // as keys.
    static const char* const bandNames[] = {"32 Hz", "64 Hz", "125 Hz", "250 Hz", "500 Hz",
                                            "1 kHz", "2 kHz", "4 kHz", "8 kHz", "16 kHz"};
    ui_->globalGainSlider->setAccessibleName(platform::localized("Global Gain"));
    platform::setAccessibleValueText(ui_->globalGainSlider, decibels, sliderStepsPerDecibel);
    for (std::size_t i = 0; i < frequencySliders.size(); ++i) {
        frequencySliders[i]->setAccessibleName(platform::localized(bandNames[i]));
        platform::setAccessibleValueText(frequencySliders[i], decibels, sliderStepsPerDecibel);
    }
}

void EqualizerViewController::viewDidLoad()
{
    platform::ViewController::viewDidLoad();
    // Each binding is made only for outlets that are set. A missing slider is skipped instead of
    // being bound through a null pointer.
    if (globalGainSlider) {
        Binding::bind(globalGainSlider, "value", audioEqualizer(), "globalGain", Binding::Mode::TwoWay, gainToSlider,
                      sliderToGain);
        Binding::bind(globalGainSlider, "enabled", audioEqualizer(), "active", Binding::Mode::OneWay);
    }
    for (std::size_t i = 0; i < frequencySliders.size(); ++i) {
        if (!frequencySliders[i])
            continue;
        // Builds the equalizer property name: i = 0 gives "frequency1Gain" and i = 9 gives
        // "frequency10Gain".
        const QByteArray key = "frequency" + QByteArray::number(qsizetype(i + 1)) + "Gain";
        Binding::bind(frequencySliders[i], "value", audioEqualizer(), key.constData(), Binding::Mode::TwoWay,
                      gainToSlider, sliderToGain);
    }
    // The sliders follow the switch one way. While the equalizer is off, all eleven are disabled.
    for (const auto& slider : frequencySliders)
        if (slider)
            Binding::bind(slider, "enabled", audioEqualizer(), "active", Binding::Mode::OneWay);
}

void EqualizerViewController::viewWillDisappear()
{
    audioEqualizer()->saveManualPreset();
}

void EqualizerViewController::bindPresetMenu()
{
    // Connected before the first fill, so later list changes rebuild the menu; the current index
    // is bound once items exist.
    connect(audioEqualizer_, &AudioEqualizer::presetsChanged, this, &EqualizerViewController::reloadPresetMenu);
    reloadPresetMenu();
    Binding::bind(presetPopup, "currentIndex", audioEqualizer_, "currentPresetIndex");
}

void EqualizerViewController::reloadPresetMenu()
{
    if (!presetPopup)
        return;
    // Old nameChanged connections are dropped before refilling. Otherwise each reload would add
    // another connection per preset and rebuild the menu several times per rename.
    for (const auto& connection : presetNameConnections_)
        disconnect(connection);
    presetNameConnections_.clear();
    // Blocks the combo box's signals while it is cleared and refilled, so the passing indices (-1,
    // then 0) are not emitted as currentIndexChanged.
    const QSignalBlocker blocker(presetPopup);
    presetPopup->clear();
    for (const EqualizerPresetPointer& preset : audioEqualizer_->presets()) {
        presetPopup->addItem(preset->name());
        // A name edited in the manage dialog shows at once.
        presetNameConnections_.append(connect(preset.get(), &EqualizerPreset::nameChanged, this,
                                              &EqualizerViewController::reloadPresetMenu));
    }
    const int index = audioEqualizer_->currentPresetIndex();
    // An index past the items clears the selection. For example, index 5 with three presets shows
    // none.
    presetPopup->setCurrentIndex(index < presetPopup->count() ? index : -1);
}

void EqualizerViewController::savePreset(QObject*)
{
    showPresetPopover(savePresetLine, saveController_,
                      [] { return SaveEqualizerPresetViewController::instantiate(); });
}

void EqualizerViewController::managePresets(QObject*)
{
    showPresetPopover(managePresetsLine, manageController_,
                      [] { return ManageEqualizerPresetsViewController::instantiate(); });
}

// Logs the title line, then looks for the close button's parent in the window's title bar as the
// anchor for the dialog.
void EqualizerViewController::showPresetPopover(const QString& title, QPointer<platform::ViewController>& storage,
                                                const std::function<platform::ViewController*()>& make)
{
    platform::log(title);
    QWidget* titleBarView = nullptr;
    if (platform::Window* window = viewWindow(); window && window->titleBar())
        if (QToolButton* close = window->titleBar()->button(platform::Window::StandardButton::Close))
            titleBarView = close->parentWidget();
    // The controller is made once and parented to this one, so it dies with it. Because storage is
    // a QPointer, a deleted dialog is made again on the next press.
    if (!storage) {
        storage = make();
        storage->setParent(this);
    }
    // With no title bar found, the controller is kept but not shown.
    if (!titleBarView)
        return;
    // Under the title bar, until the dialog closes itself.
    present(storage, titleBarView->rect(), titleBarView, platform::RectEdge::MaxY,
            platform::PopoverBehavior::ApplicationDefined);
}
