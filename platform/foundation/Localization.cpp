/*
 * Texts are looked up in Qt's "Localizable" context by their English; a QString key goes in as
 * UTF-8.
 */
#include "platform/foundation/Localization.h"

#include <QCoreApplication>

namespace platform {

QString localized(const char* english)
{
    return QCoreApplication::translate("Localizable", english);
}

QString localized(const QString& english)
{
    return localized(english.toUtf8().constData());
}

} // namespace platform
