#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

namespace platform {

// The application bundle: its information dictionary and its resources, which are
// compiled into the program under ":/bundle".
class Bundle {
public:
    static Bundle& main();

    explicit Bundle(QString root);

    const QVariantMap& infoDictionary() const { return info_; }
    QVariant objectForInfoDictionaryKey(const QString& key) const { return info_.value(key); }

    // The resource's path, or empty when the bundle has none of that name and type.
    QString pathForResource(const QString& name, const QString& type) const;
    // A named image (PNG or SVG); a null image when there is none.
    QImage image(const QString& name) const;

private:
    QString root_;
    QVariantMap info_;
};

} // namespace platform
