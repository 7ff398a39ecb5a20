#pragma once

#include "platform/foundation/KeyedArchive.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class EqualizerPreset;
// Presets are shared by reference: the list, the dialogs and the bindings hold the same
// objects, and a preset is found again by identity.
using EqualizerPresetPointer = std::shared_ptr<EqualizerPreset>;
using EqualizerPresetList = QList<EqualizerPresetPointer>;

// A named curve of band gains (dB), 32 Hz first. Only the name and the gains are archived.
class EqualizerPreset : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QList<float> frequencyGains READ frequencyGains WRITE setFrequencyGains NOTIFY frequencyGainsChanged)
    Q_PROPERTY(float globalGain READ globalGain WRITE setGlobalGain NOTIFY globalGainChanged)
    Q_PROPERTY(bool userMade READ userMade WRITE setUserMade NOTIFY userMadeChanged)

public:
    static constexpr qsizetype bandCount = 10;
    // The class name archives record for a preset, and the one older versions recorded.
    static inline const QString archivedClassName = QStringLiteral("Audio_Wendle.EqualizerPreset");
    static inline const QString legacyArchivedClassName = QStringLiteral("Quillmoor.EqualizerPreset");
    static inline const QString nameKey = QStringLiteral("name");
    static inline const QString frequencyGainsKey = QStringLiteral("frequencyGains");

    // Gains are always kept as exactly ten: missing bands are padded with 0 dB (flat),
    // extra ones are cut, so a preset read from an odd source still drives every band.
    EqualizerPreset(const QString& name, const QList<float>& frequencyGains);
    static EqualizerPresetPointer make(const QString& name, const QList<float>& frequencyGains)
    {
        return std::make_shared<EqualizerPreset>(name, frequencyGains);
    }
    static QList<float> tenGains(QList<float> gains);

    QString name() const { return name_; }
    void setName(const QString& name);
    QList<float> frequencyGains() const { return frequencyGains_; }
    void setFrequencyGains(const QList<float>& gains);
    float globalGain() const { return globalGain_; }
    void setGlobalGain(float gain);
    bool userMade() const { return userMade_; }
    void setUserMade(bool userMade);

    // The archived form: exactly the name and the gains.
    platform::ArchivedObject archived() const;
    // A preset from its archived form; none when "name" is not text or "frequencyGains" is
    // not a list of numbers that fit a 32-bit float. The result is not user-made.
    static EqualizerPresetPointer fromArchived(const QVariant& value);

    // Keyed archives of one preset, or of a list of presets, in list order.
    static QByteArray archivedData(const EqualizerPreset& preset);
    static QByteArray archivedData(const EqualizerPresetList& presets);
    // Both read the older class name as well. A list reads only when every element is a
    // preset; otherwise nothing.
    static EqualizerPresetPointer unarchivePreset(const QByteArray& data);
    static std::optional<EqualizerPresetList> unarchivePresets(const QByteArray& data);

    // The built-in presets of a property-list file mapping names to gain lists; entries
    // whose value is not a list of numbers are skipped, an unreadable file gives none.
    static EqualizerPresetList builtInPresets(const QString& path);

signals:
    void nameChanged();
    void frequencyGainsChanged();
    void globalGainChanged();
    void userMadeChanged();

private:
    QString name_;
    QList<float> frequencyGains_;
    float globalGain_ = 0;
    bool userMade_ = false;
};
