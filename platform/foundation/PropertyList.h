#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace platform {

// Property lists (XML or binary) as Qt values: dictionary as QVariantMap, array as
// QVariantList, string, integer (qint64), real, bool,
// data as QByteArray, date as QDateTime. Malformed input yields nothing, and so does input
// that nests too deep or whose shared references would expand it far beyond its size.
namespace PropertyList {
enum class Format { Xml, Binary };

std::optional<QVariant> read(const QByteArray& data);
std::optional<QVariant> readFile(const QString& path);
// Values of other types cannot be written: the answer is then nothing.
std::optional<QByteArray> write(const QVariant& value, Format format = Format::Binary);
} // namespace PropertyList

} // namespace platform
