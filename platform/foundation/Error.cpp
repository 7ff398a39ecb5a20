/*
 * Builds errors in the program's own domain and picks the text a dialog shows: the description,
 * else the recovery suggestion, else a generic line naming domain and code.
 */
#include "platform/foundation/Error.h"

namespace platform {

Error Error::app(const QString& recoverySuggestion)
{
    return Error{appDomain, appCode, {{recoverySuggestionKey, recoverySuggestion}}};
}

QString Error::recoverySuggestion() const
{
    return userInfo.value(recoverySuggestionKey).toString();
}

QString Error::localizedDescription() const
{
    const QString description = userInfo.value(descriptionKey).toString();
    // An empty description counts as none, and so does a missing key, whose value converts to an
    // empty string.
    if (!description.isEmpty())
        return description;
    const QString suggestion = recoverySuggestion();
    if (!suggestion.isEmpty())
        return suggestion;
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

} // namespace platform
