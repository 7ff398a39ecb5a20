#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>

namespace platform {

// Turns a bound model value into what a view shows; registered by name so that views
// can look a transformer up the way their bindings name it.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;

    virtual QMetaType transformedValueClass() const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // An invalid QVariant stands for "none".
    virtual QVariant transformedValue(const QVariant& value) const = 0;

    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const QString& name);
};

} // namespace platform
