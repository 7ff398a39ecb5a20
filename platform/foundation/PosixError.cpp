/*
 * Builds an Error in the POSIX domain whose description is strerror's text, followed by ": " and
 * the path when one is given.
 */
#include "platform/foundation/PosixError.h"

#include <cstring>

namespace platform {

Error PosixError::make(int errnum, const QString& path)
{
    QString text = QString::fromLocal8Bit(std::strerror(errnum));
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    return Error{domain, errnum, {{Error::descriptionKey, text}}};
}

} // namespace platform
