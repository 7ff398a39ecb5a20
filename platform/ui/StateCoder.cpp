/*
 * Reads typed values back out of the stored map: a key gives a number only when it holds one of
 * the six numeric kinds, so strings and missing keys give nothing.
 */
#include "platform/ui/StateCoder.h"

namespace platform {

namespace {
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}
} // namespace

std::optional<double> StateCoder::decodeDouble(const QString& key) const
{
    const QVariant v = values_.value(key);
    if (!isNumber(v))
        return std::nullopt;
    return v.toDouble();
}

std::optional<float> StateCoder::decodeFloat(const QString& key) const
{
    const auto d = decodeDouble(key);
    if (!d)
        return std::nullopt;
    return float(*d);
}

std::optional<bool> StateCoder::decodeBool(const QString& key) const
{
    const QVariant v = values_.value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Any numeric kind also reads as a boolean, true unless it is zero, so 0.5 gives true and 0
    // gives false.
    if (isNumber(v))
        return v.toDouble() != 0;
    return std::nullopt;
}

} // namespace platform
