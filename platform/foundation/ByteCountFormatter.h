#pragma once

#include <QString>

namespace platform {

// Byte counts as people read them: 1000 bytes to the kilobyte in both styles.
namespace ByteCountFormatter {
enum class Style { File, Decimal };
QString string(qint64 byteCount, Style style = Style::File);
} // namespace ByteCountFormatter

} // namespace platform
