#pragma once

#include "platform/foundation/Error.h"

namespace platform {

// An error of the operating system's calls: the errno value as code, its text (and the
// path concerned, when given) as description.
struct PosixError {
    static inline const QString domain = QStringLiteral("NSPOSIXErrorDomain");
    static Error make(int errnum, const QString& path = {});
};

} // namespace platform
