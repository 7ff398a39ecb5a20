/*
 * Keeps the single ten-band equalizer model: band frequencies and gains, a preset list with
 * "Manual" placed first, the chosen index, a global gain and the on/off switch, persisted through
 * user defaults. shared() builds it once and runs initialize(), which loads built-in and stored
 * user presets, sorts them and restores the stored index. Changes go out both as Qt signals and as
 * notification-centre posts. Editing a band switches to "Manual", and selecting another preset
 * first stores Manual's curve.
 */
#include "engine/AudioEqualizer.h"

#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// A flat curve, bandCount zeros.
QList<float> zeroGains()
{
    return QList<float>(AudioEqualizer::bandCount, 0.0f);
}

} // namespace

AudioEqualizer& AudioEqualizer::shared()
{
    // The atomic pointer is a lock-free fast path, and call_once builds the instance exactly once
    // even when threads race; a thread that loses the race waits inside call_once and then reads
    // the stored pointer.
    static std::atomic<AudioEqualizer*> instance{nullptr};
    static std::once_flag once;
    if (AudioEqualizer* equalizer = instance.load(std::memory_order_acquire))
        return *equalizer;
    std::call_once(once, [] {
        auto* equalizer = new AudioEqualizer(platform::UserDefaults::standard());
        equalizer->initialize();
        // The model belongs to the main thread whichever thread made it first.
        if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread()) {
            for (const auto& preset : equalizer->presets_)
                preset->moveToThread(app->thread());
            // moveToThread carries only an object's children, so the presets are moved one by one
            // as well.
            equalizer->moveToThread(app->thread());
        }
        // Published before the closing notices, so that an observer which reaches for the
        // shared instance inside them finds it instead of re-entering the creation.
        instance.store(equalizer, std::memory_order_release);
        equalizer->notifyGainsChanged();
    });
    return *instance.load(std::memory_order_acquire);
}

QString AudioEqualizer::manualPresetName()
{
    return platform::localized("Manual");
}

// Frequencies are in hertz; their index matches the band number used by setBandGain and the
// frequencyNGainChanged signals. The constructor leaves real state to initialize().
AudioEqualizer::AudioEqualizer(platform::UserDefaults& defaults)
    : frequencies_{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
      frequencyGains_(zeroGains()),
      defaults_(defaults)
{
}

void AudioEqualizer::initialize()
{
    // Everything is reset first, so a repeated call from resetForTesting starts clean.
    frequencyGains_ = zeroGains();
    presets_.clear();
    currentPresetIndex_ = 0;
    globalGain_ = 0;

    EqualizerPresetList presets = EqualizerPreset::builtInPresets(
        platform::Bundle::main().pathForResource(QStringLiteral("EqualizerPresets"), QStringLiteral("plist")));
    if (const auto data = defaults_.dataForKey(UserDefaultKeys::equalizerUserPresetsData)) {
        if (const auto userPresets = EqualizerPreset::unarchivePresets(*data)) {
            for (const auto& preset : *userPresets) {
                // The flag lets addUserPreset and storeUserPresets pick these out from the
                // built-ins later.
                preset->setUserMade(true);
                presets.append(preset);
            }
        }
    }
    sortByName(presets);
    // Manual is prepended after the sort, so it keeps index 0 whatever its name sorts as.
    presets.prepend(manualPreset());
    presets_ = presets;

    // A stored index past the end, such as 7 with 5 presets, falls back to 0.
    if (const auto index = storedPresetIndex(); index && *index < presets_.size())
        currentPresetIndex_ = *index;
    // presets_ holds at least Manual here, so index 0 always exists.
    frequencyGains_ = presets_.at(currentPresetIndex_)->frequencyGains();
}

void AudioEqualizer::resetForTesting()
{
    // This announces every band and posts presetChanged, but emits neither presetsChanged nor
    // currentPresetIndexChanged.
    initialize();
    notifyGainsChanged();
}

EqualizerPresetPointer AudioEqualizer::manualPreset()
{
    if (const auto data = defaults_.dataForKey(UserDefaultKeys::equalizerManualPresetData)) {
        if (auto preset = EqualizerPreset::unarchivePreset(*data)) {
            // The stored name is replaced, so Manual's title follows the current language.
            preset->setName(manualPresetName());
            return preset;
        }
    }
    // Nothing usable is stored: start flat and store it at once.
    auto preset = EqualizerPreset::make(manualPresetName(), zeroGains());
    defaults_.setData(UserDefaultKeys::equalizerManualPresetData, EqualizerPreset::archivedData(*preset));
    return preset;
}

std::optional<int> AudioEqualizer::storedPresetIndex() const
{
    // Any whole number counts, in whatever form the store hands it back (text after a
    // restart); fractions, booleans and other values do not.
    const QVariant value = defaults_.object(UserDefaultKeys::equalizerPresetIndex);
    qint64 index = -1;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        index = value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // 2.0 gives 2, while 2.5, -1, NaN and infinity give no index; the 1e9 bound keeps the cast
        // in range.
        if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 1e9)
            return std::nullopt;
        index = static_cast<qint64>(d);
        break;
    }
    case QMetaType::QString: {
        bool ok = false;
        // " 3 " reads as 3, while "3a" or an empty string fails.
        index = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    // A value such as 3000000000 exceeds int and is rejected, so initialize falls back to 0.
    if (index < 0 || index > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(index);
}

void AudioEqualizer::sortByName(EqualizerPresetList& presets) const
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The comparison ignores case and follows the locale. The sort is stable, so equal names keep
    // their order, with built-ins ahead of user presets appended after them.
    std::stable_sort(presets.begin(), presets.end(), [&](const auto& a, const auto& b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
}

void AudioEqualizer::setFrequencyGains(const QList<float>& gains)
{
    frequencyGains_ = EqualizerPreset::tenGains(gains);
    emit frequencyGainsChanged();
}

void AudioEqualizer::setBandGain(int band, float gain)
{
    // Switching to Manual copies the current gains into it, so the edit starts from the curve
    // being heard.
    if (currentPresetIndex_ != 0)
        setCurrentPresetIndex(0);
    QList<float> gains = frequencyGains_;
    gains[band] = gain;
    setFrequencyGains(gains);
    // The band number rides as the payload; the per-band signal follows the post.
    platform::NotificationCenter::defaultCenter().post(AudioEqualizerNotifications::frequencyChanged, QVariant(band));
    emitBandChanged(band);
}

void AudioEqualizer::emitBandChanged(int band)
{
    // A band outside 0–9 emits nothing.
    switch (band) {
    case 0: emit frequency1GainChanged(); break;
    case 1: emit frequency2GainChanged(); break;
    case 2: emit frequency3GainChanged(); break;
    case 3: emit frequency4GainChanged(); break;
    case 4: emit frequency5GainChanged(); break;
    case 5: emit frequency6GainChanged(); break;
    case 6: emit frequency7GainChanged(); break;
    case 7: emit frequency8GainChanged(); break;
    case 8: emit frequency9GainChanged(); break;
    case 9: emit frequency10GainChanged(); break;
    }
}

void AudioEqualizer::setGlobalGain(float gain)
{
    globalGain_ = gain;
    // The post goes out before the Qt signal.
    platform::NotificationCenter::defaultCenter().post(AudioEqualizerNotifications::globalGainChanged);
    emit globalGainChanged();
}

void AudioEqualizer::setPresets(const EqualizerPresetList& presets)
{
    // The index and gains are left as they were.
    presets_ = presets;
    emit presetsChanged();
}

void AudioEqualizer::setCurrentPresetIndex(int index)
{
    selectPreset(index, true);
}

void AudioEqualizer::selectPreset(int index, bool emitIndexChanged)
{
    // An index outside the list is ignored.
    if (index < 0 || index >= presets_.size())
        return;
    // saveManualPreset only writes while Manual is current, so leaving Manual stores its curve.
    if (index != 0)
        saveManualPreset();
    else
        // Choosing "Manual" keeps the curve in use.
        presets_.first()->setFrequencyGains(frequencyGains_);
    // The index is stored as an integer, and storedPresetIndex also accepts it read back as text.
    defaults_.setInteger(UserDefaultKeys::equalizerPresetIndex, index);
    setFrequencyGains(presets_.at(index)->frequencyGains());
    notifyGainsChanged();
    // The index changes only after the gain notices, so observers of those notices still read the
    // old index.
    currentPresetIndex_ = index;
    if (emitIndexChanged)
        emit currentPresetIndexChanged();
}

bool AudioEqualizer::active() const
{
    return defaults_.boolForKey(UserDefaultKeys::equalizerActive);
}

void AudioEqualizer::setActive(bool active)
{
    defaults_.setBool(UserDefaultKeys::equalizerActive, active);
    // The engine's configuration-change notice is posted on every call, even if the value is
    // unchanged.
    platform::NotificationCenter::defaultCenter().post(platform::AudioEngineConfigurationChangeNotification);
    emit activeChanged();
}

void AudioEqualizer::saveManualPreset()
{
    // When another preset is current, Manual still holds the curve saved when it was left.
    if (currentPresetIndex_ != 0 || presets_.isEmpty())
        return;
    const auto& manual = presets_.first();
    manual->setFrequencyGains(frequencyGains_);
    defaults_.setData(UserDefaultKeys::equalizerManualPresetData, EqualizerPreset::archivedData(*manual));
}

void AudioEqualizer::notifyGainsChanged()
{
    for (int band = 0; band < bandCount; ++band)
        emitBandChanged(band);
    platform::NotificationCenter::defaultCenter().post(AudioEqualizerNotifications::presetChanged);
}

void AudioEqualizer::addUserPreset(const QString& name)
{
    // The existing user presets are collected before Manual is turned into one.
    EqualizerPresetList userPresets;
    for (const auto& preset : presets_)
        if (preset->userMade())
            userPresets.append(preset);

    // The "Manual" object itself becomes the user preset; a fresh "Manual" replaces it.
    EqualizerPresetPointer saved = presets_.isEmpty() ? EqualizerPreset::make(name, frequencyGains_) : presets_.first();
    auto manual = EqualizerPreset::make(manualPresetName(), frequencyGains_);
    saved->setName(name);
    saved->setUserMade(true);
    saved->setFrequencyGains(frequencyGains_);

    userPresets.append(saved);
    defaults_.setData(UserDefaultKeys::equalizerUserPresetsData, EqualizerPreset::archivedData(userPresets));

    if (!presets_.isEmpty())
        presets_.removeFirst();
    presets_.append(saved);
    sortByName(presets_);
    presets_.prepend(manual);

    // Found by identity: another preset may carry the same name.
    const auto index = presets_.indexOf(saved);
    // The index signal is held back so presetsChanged fires before currentPresetIndexChanged.
    selectPreset(static_cast<int>(index), false);
    emit presetsChanged();
    emit currentPresetIndexChanged();
}

void AudioEqualizer::storeUserPresets()
{
    EqualizerPresetList userPresets;
    for (const auto& preset : presets_)
        if (preset->userMade())
            userPresets.append(preset);
    // The whole stored list is replaced by the flagged presets in their current list order.
    defaults_.setData(UserDefaultKeys::equalizerUserPresetsData, EqualizerPreset::archivedData(userPresets));
}
