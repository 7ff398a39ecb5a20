#pragma once

#include "engine/AudioEqualizer.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSlider>
#include <array>
#include <functional>
#include <memory>

class EqualizerBgView;
class QCheckBox;
class QComboBox;
class QPushButton;
namespace Ui {
class EqualizerView;
}

// The equalizer window's content: eleven sliders bound both ways to the shared equalizer,
// its on/off switch and preset menu, and the two preset dialogs shown under the title bar.
class EqualizerViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(AudioEqualizer* audioEqualizer READ audioEqualizer WRITE setAudioEqualizer NOTIFY audioEqualizerChanged)
public:
    // The sliders move in tenths of a decibel.
    static constexpr int sliderStepsPerDecibel = 10;
    // The console lines of the two preset buttons.
    static inline const QString savePresetLine = QStringLiteral("Save preset...");
    static inline const QString managePresetsLine = QStringLiteral("Manage presets...");

    explicit EqualizerViewController(QObject* parent = nullptr);
    ~EqualizerViewController() override;

    QPointer<QSlider> globalGainSlider;
    std::array<QPointer<QSlider>, 10> frequencySliders;
    QPointer<QCheckBox> activeSwitch;
    QPointer<QComboBox> presetPopup;
    QPointer<QPushButton> savePresetButton;
    QPointer<QPushButton> managePresetsButton;
    QPointer<EqualizerBgView> backgroundView;

    AudioEqualizer* audioEqualizer() const { return audioEqualizer_; }
    void setAudioEqualizer(AudioEqualizer* equalizer);

    // Made at the first press of its button, then kept.
    platform::ViewController* saveEqualizerPresetViewController() const { return saveController_; }
    platform::ViewController* manageEqualizerPresetsViewController() const { return manageController_; }

    Q_INVOKABLE void savePreset(QObject* sender = nullptr);
    Q_INVOKABLE void managePresets(QObject* sender = nullptr);

signals:
    void audioEqualizerChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear() override;

private:
    void showPresetPopover(const QString& title, QPointer<platform::ViewController>& storage,
                           const std::function<platform::ViewController*()>& make);
    void bindPresetMenu();
    void reloadPresetMenu();
    void nameSlidersForAssistiveTechnologies();

    AudioEqualizer* audioEqualizer_;
    QPointer<platform::ViewController> saveController_;
    QPointer<platform::ViewController> manageController_;
    std::unique_ptr<Ui::EqualizerView> ui_;
    QList<QMetaObject::Connection> presetNameConnections_;
};
