#pragma once

#include "platform/foundation/IndexSet.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace platform {

// An archived object: its class name and its keyed values. Values are strings, numbers,
// booleans, data, lists, index sets and further archived objects.
struct ArchivedObject {
    QString className;
    QVariantMap values;

    bool operator==(const ArchivedObject&) const = default;
};

// The program's keyed-archive format: a binary property list that records each object's
// class name beside its keyed values, so a reader can tell what it holds.
namespace KeyedArchiver {
// The class name index sets are recorded under; list it among a reader's allowed classes.
inline const QString indexSetClassName = QStringLiteral("IndexSet");
QByteArray archivedData(const QVariant& root);
}

namespace KeyedUnarchiver {
// From now on, archives recording `archivedName` decode as `className` (process-wide).
void setClass(const QString& className, const QString& archivedName);
// The root value, with class names translated; nothing when the data is no archive of
// ours or holds an object of a class outside `allowedClasses`.
std::optional<QVariant> unarchive(const QByteArray& data, const QSet<QString>& allowedClasses);

// Bounds for data from another program: a larger archive is refused unread, and one that
// would decode to more values (counting every shared reference afresh) unbuilt.
struct Limits {
    qsizetype maximumSize;
    std::uint64_t maximumObjects;
};
std::optional<QVariant> unarchive(const QByteArray& data, const QSet<QString>& allowedClasses, const Limits& limits);
} // namespace KeyedUnarchiver

} // namespace platform

Q_DECLARE_METATYPE(platform::ArchivedObject)
