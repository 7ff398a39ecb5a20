#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace platform {

// Keyed values of a window's restorable state. Kept in the program's keyed archive, so
// only plain values (numbers, booleans, strings, data, lists) travel.
class StateCoder {
public:
    StateCoder() = default;
    explicit StateCoder(QVariantMap values) : values_(std::move(values)) {}

    // An invalid value leaves the key without a value.
    void encodeObject(const QVariant& value, const QString& key)
    {
        if (value.isValid())
            values_.insert(key, value);
        else
            values_.remove(key);
    }
    QVariant decodeObject(const QString& key) const { return values_.value(key); }
    bool containsValueForKey(const QString& key) const { return values_.value(key).isValid(); }

    // The value as that type, nothing when missing or of another kind.
    std::optional<double> decodeDouble(const QString& key) const;
    std::optional<float> decodeFloat(const QString& key) const;
    std::optional<bool> decodeBool(const QString& key) const;

    const QVariantMap& values() const { return values_; }

private:
    QVariantMap values_;
};

} // namespace platform
