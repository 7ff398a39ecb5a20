/*
 * Reads the bundle's Info.plist once at construction and resolves resources as root/name.type
 * files; main() is built on first use over the compiled-in :/bundle root.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/PropertyList.h"

#include <QFile>

namespace platform {

Bundle& Bundle::main()
{
    static Bundle bundle(QStringLiteral(":/bundle"));
    return bundle;
}

Bundle::Bundle(QString root) : root_(std::move(root))
{
    const auto info = PropertyList::readFile(root_ + QStringLiteral("/Info.plist"));
    if (info && info->typeId() == QMetaType::QVariantMap)
        info_ = info->toMap();
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    // A name or type containing a slash is refused, which keeps lookups to files directly under
    // the root.
    if (name.isEmpty() || name.contains(u'/') || type.contains(u'/'))
        return {};
    const QString path = root_ + u'/' + name + (type.isEmpty() ? QString() : u'.' + type);
    return QFile::exists(path) ? path : QString();
}

QImage Bundle::image(const QString& name) const
{
    // PNG is tried before SVG, and a file that fails to load falls through to the next type.
    for (const char* type : {"png", "svg"}) {
        const QString path = pathForResource(name, QString::fromLatin1(type));
        if (!path.isEmpty()) {
            QImage image(path);
            if (!image.isNull())
                return image;
        }
    }
    return {};
}

} // namespace platform
