#pragma once

#include "engine/EqualizerPreset.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace platform {
class UserDefaults;
}

// Posted on the default notification centre once the new values are stored, on the thread
// that changed them (the main thread).
struct AudioEqualizerNotifications {
    // Object: the band index, 0 to 9.
    static inline const QString frequencyChanged = QStringLiteral("FrequencyChanged");
    static inline const QString globalGainChanged = QStringLiteral("GlobalGainChanged");
    // All ten gains were replaced (a preset was selected, or the equalizer started).
    static inline const QString presetChanged = QStringLiteral("PresetChanged");
};

// The one ten-band equalizer model shared by every player and the equalizer window. It
// keeps the preset list ("Manual" first, the others sorted by name), remembers the
// selection, the "Manual" curve, the user presets and the on/off state in the standard
// user defaults, and announces changes through the notifications above; it never calls a
// player. Main thread only, apart from the creation in shared().
//
// Every change signal is emitted after its whole operation, so a slot sees all its results.
class AudioEqualizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<float> frequencyGains READ frequencyGains WRITE setFrequencyGains NOTIFY frequencyGainsChanged)
    Q_PROPERTY(EqualizerPresetList presets READ presets WRITE setPresets NOTIFY presetsChanged)
    Q_PROPERTY(int currentPresetIndex READ currentPresetIndex WRITE setCurrentPresetIndex NOTIFY currentPresetIndexChanged)
    Q_PROPERTY(float globalGain READ globalGain WRITE setGlobalGain NOTIFY globalGainChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(float frequency1Gain READ frequency1Gain WRITE setFrequency1Gain NOTIFY frequency1GainChanged)
    Q_PROPERTY(float frequency2Gain READ frequency2Gain WRITE setFrequency2Gain NOTIFY frequency2GainChanged)
    Q_PROPERTY(float frequency3Gain READ frequency3Gain WRITE setFrequency3Gain NOTIFY frequency3GainChanged)
    Q_PROPERTY(float frequency4Gain READ frequency4Gain WRITE setFrequency4Gain NOTIFY frequency4GainChanged)
    Q_PROPERTY(float frequency5Gain READ frequency5Gain WRITE setFrequency5Gain NOTIFY frequency5GainChanged)
    Q_PROPERTY(float frequency6Gain READ frequency6Gain WRITE setFrequency6Gain NOTIFY frequency6GainChanged)
    Q_PROPERTY(float frequency7Gain READ frequency7Gain WRITE setFrequency7Gain NOTIFY frequency7GainChanged)
    Q_PROPERTY(float frequency8Gain READ frequency8Gain WRITE setFrequency8Gain NOTIFY frequency8GainChanged)
    Q_PROPERTY(float frequency9Gain READ frequency9Gain WRITE setFrequency9Gain NOTIFY frequency9GainChanged)
    Q_PROPERTY(float frequency10Gain READ frequency10Gain WRITE setFrequency10Gain NOTIFY frequency10GainChanged)

public:
    static constexpr qsizetype bandCount = EqualizerPreset::bandCount;
    // The localized name the "Manual" preset always carries.
    static QString manualPresetName();

    // Created on first use, from any thread, exactly once; it then lives on the main thread
    // until the process ends.
    static AudioEqualizer& shared();

    // Test isolation: rebuilds the shared instance in place, as at its creation, from what
    // the standard user defaults hold now. Call it after
    // UserDefaults::standard().resetForTesting() and after storing the values the test
    // starts from. The object stays the same, so references to it stay valid; like the
    // creation, it emits the ten band signals and posts "PresetChanged", nothing else.
    void resetForTesting();

    // Band centre frequencies in Hz, 32 Hz first.
    const QList<float>& frequencies() const { return frequencies_; }

    // The gains in use, one per band (dB); a list of another length is padded with 0 dB or
    // cut to ten.
    QList<float> frequencyGains() const { return frequencyGains_; }
    void setFrequencyGains(const QList<float>& gains);

#define WENDLE_EQUALIZER_BAND(N)                                                                                       \
    float frequency##N##Gain() const { return frequencyGains_.at(N - 1); }                                             \
    void setFrequency##N##Gain(float gain) { setBandGain(N - 1, gain); }
    WENDLE_EQUALIZER_BAND(1)
    WENDLE_EQUALIZER_BAND(2)
    WENDLE_EQUALIZER_BAND(3)
    WENDLE_EQUALIZER_BAND(4)
    WENDLE_EQUALIZER_BAND(5)
    WENDLE_EQUALIZER_BAND(6)
    WENDLE_EQUALIZER_BAND(7)
    WENDLE_EQUALIZER_BAND(8)
    WENDLE_EQUALIZER_BAND(9)
    WENDLE_EQUALIZER_BAND(10)
#undef WENDLE_EQUALIZER_BAND

    // Not stored: 0 at every start.
    float globalGain() const { return globalGain_; }
    void setGlobalGain(float gain);

    const EqualizerPresetList& presets() const { return presets_; }
    // The manage dialog's edits; neither sorted nor stored here.
    void setPresets(const EqualizerPresetList& presets);

    int currentPresetIndex() const { return currentPresetIndex_; }
    // Selects a preset; an index outside the list changes nothing.
    void setCurrentPresetIndex(int index);

    // The stored on/off preference; setting it posts the audio engine's configuration
    // change so that every player rebuilds its graph.
    bool active() const;
    void setActive(bool active);

    // Stores the curve in use as the "Manual" preset, while "Manual" is selected.
    void saveManualPreset();
    // Tells the bound sliders and the players that all ten gains changed.
    void notifyGainsChanged();
    // Saves the curve in use as a user preset under any name (duplicates allowed) and
    // selects it; a fresh "Manual" preset with the same curve takes index 0.
    void addUserPreset(const QString& name);
    // Stores the user presets in list order; nothing else changes.
    void storeUserPresets();

signals:
    void frequencyGainsChanged();
    void presetsChanged();
    void currentPresetIndexChanged();
    void globalGainChanged();
    void activeChanged();
    void frequency1GainChanged();
    void frequency2GainChanged();
    void frequency3GainChanged();
    void frequency4GainChanged();
    void frequency5GainChanged();
    void frequency6GainChanged();
    void frequency7GainChanged();
    void frequency8GainChanged();
    void frequency9GainChanged();
    void frequency10GainChanged();

private:
    explicit AudioEqualizer(platform::UserDefaults& defaults);
    // Everything of the creation but the closing notices.
    void initialize();
    EqualizerPresetPointer manualPreset();
    std::optional<int> storedPresetIndex() const;
    void sortByName(EqualizerPresetList& presets) const;
    void selectPreset(int index, bool emitIndexChanged);
    void setBandGain(int band, float gain);
    void emitBandChanged(int band);

    const QList<float> frequencies_;
    QList<float> frequencyGains_;
    platform::UserDefaults& defaults_;
    EqualizerPresetList presets_;
    int currentPresetIndex_ = 0;
    float globalGain_ = 0;
};
