/*
 * Builds, edits and serializes equalizer presets. The constructor and setFrequencyGains always
 * normalize gains to ten bands. archived and fromArchived convert between a preset and a
 * keyed-archive object that holds only the name and the gains, and the archivedData and unarchive
 * functions wrap that object in archive bytes. Both unarchive paths first register the older class
 * name, so archives recorded under either name read back. builtInPresets reads a property-list map
 * from names to gain lists.
 */
#include "engine/EqualizerPreset.h"

#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <limits>

namespace {

// A number that reads as a 32-bit float without overflowing; booleans are not numbers here.
std::optional<float> floatFromNumber(const QVariant& value)
{
    // Only integer and floating type ids are accepted; Bool, strings and every other type fall to
    // default and give nothing.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A finite value beyond the float range, such as 1e39, is rejected rather than turned into
        // infinity; infinities and NaN fail isfinite and are passed through as float.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            return std::nullopt;
        return static_cast<float>(d);
    }
    default:
        return std::nullopt;
    }
}

// One element that is not a number fails the whole list. An empty list gives an empty gain list,
// which tenGains later pads to ten zeros.
std::optional<QList<float>> gainsFromList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<float> gains;
    for (const QVariant& item : value.toList()) {
        const auto gain = floatFromNumber(item);
        if (!gain)
            return std::nullopt;
        gains.append(*gain);
    }
    return gains;
}

std::optional<QVariant> unarchiveWithLegacyName(const QByteArray& data)
{
    // The legacy name is registered before each read, so the allowed-class list only needs the
    // current name.
    platform::KeyedUnarchiver::setClass(EqualizerPreset::archivedClassName, EqualizerPreset::legacyArchivedClassName);
    return platform::KeyedUnarchiver::unarchive(data, {EqualizerPreset::archivedClassName});
}

} // namespace

EqualizerPreset::EqualizerPreset(const QString& name, const QList<float>& frequencyGains)
    : name_(name), frequencyGains_(tenGains(frequencyGains))
{
}

QList<float> EqualizerPreset::tenGains(QList<float> gains)
{
    // resize pads with 0 dB or truncates: three gains keep those three and get seven zeros, while
    // twelve gains keep the first ten.
    gains.resize(bandCount, 0.0f);
    return gains;
}

void EqualizerPreset::setName(const QString& name)
{
    name_ = name;
    // The signal is emitted even when the new value equals the old one; the other setters behave
    // the same way.
    emit nameChanged();
}

void EqualizerPreset::setFrequencyGains(const QList<float>& gains)
{
    frequencyGains_ = tenGains(gains);
    emit frequencyGainsChanged();
}

void EqualizerPreset::setGlobalGain(float gain)
{
    globalGain_ = gain;
    emit globalGainChanged();
}

void EqualizerPreset::setUserMade(bool userMade)
{
    userMade_ = userMade;
    emit userMadeChanged();
}

platform::ArchivedObject EqualizerPreset::archived() const
{
    QVariantList gains;
    for (float gain : frequencyGains_)
        gains.append(QVariant(gain));
    // globalGain and userMade are not written, so a round trip through the archive resets them to
    // 0 and false.
    return {archivedClassName, {{nameKey, name_}, {frequencyGainsKey, gains}}};
}

EqualizerPresetPointer EqualizerPreset::fromArchived(const QVariant& value)
{
    // Anything that is not an ArchivedObject, or that carries another class name, gives null
    // rather than a partial preset.
    if (value.metaType() != QMetaType::fromType<platform::ArchivedObject>())
        return nullptr;
    const auto object = value.value<platform::ArchivedObject>();
    if (object.className != archivedClassName)
        return nullptr;
    const QVariant name = object.values.value(nameKey);
    if (name.typeId() != QMetaType::QString)
        return nullptr;
    const auto gains = gainsFromList(object.values.value(frequencyGainsKey));
    if (!gains)
        return nullptr;
    return make(name.toString(), *gains);
}

QByteArray EqualizerPreset::archivedData(const EqualizerPreset& preset)
{
    return platform::KeyedArchiver::archivedData(QVariant::fromValue(preset.archived()));
}

QByteArray EqualizerPreset::archivedData(const EqualizerPresetList& presets)
{
    QVariantList list;
    for (const auto& preset : presets)
        list.append(QVariant::fromValue(preset->archived()));
    return platform::KeyedArchiver::archivedData(list);
}

EqualizerPresetPointer EqualizerPreset::unarchivePreset(const QByteArray& data)
{
    const auto root = unarchiveWithLegacyName(data);
    return root ? fromArchived(*root) : nullptr;
}

std::optional<EqualizerPresetList> EqualizerPreset::unarchivePresets(const QByteArray& data)
{
    const auto root = unarchiveWithLegacyName(data);
    // A single archived preset at the root is not accepted here; the root must be a list.
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    EqualizerPresetList presets;
    for (const QVariant& item : root->toList()) {
        auto preset = fromArchived(item);
        // One bad element discards the whole list, so callers never get a partly read set.
        if (!preset)
            return std::nullopt;
        presets.append(std::move(preset));
    }
    return presets;
}

EqualizerPresetList EqualizerPreset::builtInPresets(const QString& path)
{
    if (path.isEmpty())
        return {};
    const auto plist = platform::PropertyList::readFile(path);
    // An empty path, an unreadable file or a root that is not a map all give an empty list, not an
    // error.
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return {};
    EqualizerPresetList presets;
    const QVariantMap entries = plist->toMap();
    // QVariantMap iterates in key order, so built-in presets come out sorted by name; entries
    // whose value fails gainsFromList are skipped.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (const auto gains = gainsFromList(it.value()))
            presets.append(make(it.key(), *gains));
    }
    return presets;
}
