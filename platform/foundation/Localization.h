#pragma once

#include <QString>

namespace platform {

// The one lookup for user-visible texts: the English text is the key, so a missing
// translation shows the English text. Catalogues load through Qt's translators.
QString localized(const char* english);
QString localized(const QString& english);

} // namespace platform
