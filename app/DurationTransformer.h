#pragma once

#include "platform/foundation/ValueTransformer.h"

// Seconds to the playlist's duration text. The sign is decided on the whole seconds, so
// -0.5 shows as 00:00.
class DurationTransformer : public platform::ValueTransformer {
public:
    static inline const QString name = QStringLiteral("DurationTransformer");

    QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
};
