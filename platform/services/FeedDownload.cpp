/*
 * Loads the shared module holding the download code and returns its entry point as a Start, or the
 * reasons it could not.
 */
#include "platform/services/FeedDownload.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <dlfcn.h>

namespace platform::feedDownload {

std::expected<Start, QString> load()
{
    // Loaded once and kept: Qt Network's threads and caches outlive any one download.
    static void* module = nullptr;
    if (!module) {
        // Where a program links it (the tests do), it is loaded already.
        module = ::dlopen(moduleFileName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        QStringList places;
        if (QCoreApplication::instance())
            places << QCoreApplication::applicationDirPath();
#ifdef WENDLE_MODULE_DIR
        places << QStringLiteral(WENDLE_MODULE_DIR);
#endif
        QString errors;
        for (const QString& place : std::as_const(places)) {
            if (module)
                break;
            const QByteArray path = QFile::encodeName(place + u'/' + QLatin1String(moduleFileName));
            module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
            if (!module)
                errors += (errors.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromLocal8Bit(::dlerror());
        }
        // module stays null on failure, so a later call searches again; once found it is kept and
        // only the symbol is looked up.
        if (!module)
            return std::unexpected(errors.isEmpty() ? QString::fromLatin1(moduleFileName) + QStringLiteral(" not found")
                                                    : errors);
    }
    auto start = reinterpret_cast<Start>(::dlsym(module, entryPoint));
    if (!start)
        return std::unexpected(QString::fromLocal8Bit(::dlerror()));
    return start;
}

} // namespace platform::feedDownload
