/*
 * Writes and reads the program's keyed archives as property lists. encode turns archived objects,
 * index sets and dictionaries into maps tagged with $class or $dictionary, so decode can tell them
 * apart, and archivedData stores the result under $top beside the archiver name. unarchive checks
 * that name, then decode rebuilds the values depth first. It translates class names through a
 * process-wide table and refuses the whole archive when an object's class is not allowed, a shape
 * is wrong or nesting passes maxDepth.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListScan.h"

#include <QHash>
#include <QMutex>

namespace platform {

namespace {

const QString archiverKey = QStringLiteral("$archiver");
const QString archiverName = QStringLiteral("WendleKeyedArchiver");
const QString versionKey = QStringLiteral("$version");
const QString topKey = QStringLiteral("$top");
const QString classKey = QStringLiteral("$class");
const QString valuesKey = QStringLiteral("$values");
const QString indexesKey = QStringLiteral("$indexes");
const QString dictionaryKey = QStringLiteral("$dictionary");
// Index sets are recorded like objects, under a class name of their own.
const QString& indexSetClass = KeyedArchiver::indexSetClassName;
// Each list, dictionary or object level adds one; deeper data is refused, which bounds decode's
// recursion.
constexpr int maxDepth = 256;

// Guards the translation table, which setClass and decode may use from different threads.
QMutex translationMutex;
QHash<QString, QString>& translations()
{
    static QHash<QString, QString> table;
    return table;
}

QVariant encode(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ArchivedObject>()) {
        const auto object = value.value<ArchivedObject>();
        QVariantMap values;
        for (auto it = object.values.begin(); it != object.values.end(); ++it)
            values.insert(it.key(), encode(it.value()));
        // An object takes the shape {"$class": name, "$values": {encoded values}}.
        return QVariantMap{{classKey, object.className}, {valuesKey, values}};
    }
    if (value.metaType() == QMetaType::fromType<IndexSet>()) {
        QVariantList indexes;
        for (qint64 index : value.value<IndexSet>().toVector())
            indexes.append(index);
        // An index set {3, 7} becomes {"$class": "IndexSet", "$indexes": [3, 7]}.
        return QVariantMap{{classKey, indexSetClass}, {indexesKey, indexes}};
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QVariant& item : value.toList())
            list.append(encode(item));
        return list;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QVariantMap encoded;
        for (auto it = map.begin(); it != map.end(); ++it)
            encoded.insert(it.key(), encode(it.value()));
        // Plain dictionaries are wrapped under $dictionary so that their keys are never taken for
        // $class: {"a": 1} becomes {"$dictionary": {"a": 1}}.
        return QVariantMap{{dictionaryKey, encoded}};
    }
    // Any other value passes through unchanged.
    return value;
}

std::optional<QVariant> decode(const QVariant& value, const QSet<QString>& allowed, int depth)
{
    // Any failure at any level returns nothing, which discards the whole archive rather than part
    // of it.
    if (depth > maxDepth)
        return std::nullopt;
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& item : value.toList()) {
            auto decoded = decode(item, allowed, depth + 1);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (value.typeId() != QMetaType::QVariantMap)
        return value;

    const QVariantMap map = value.toMap();
    // The $dictionary wrapper is checked before $class, matching how encode wraps values.
    if (map.contains(dictionaryKey)) {
        const QVariant inner = map.value(dictionaryKey);
        if (inner.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap entries = inner.toMap();
        QVariantMap decoded;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            auto item = decode(it.value(), allowed, depth + 1);
            if (!item)
                return std::nullopt;
            decoded.insert(it.key(), *item);
        }
        return QVariant(decoded);
    }
    const QVariant classValue = map.value(classKey);
    if (classValue.typeId() != QMetaType::QString)
        return std::nullopt;
    QString className = classValue.toString();
    {
        QMutexLocker lock(&translationMutex);
        // Translation happens before the allowed check, so allowedClasses must name the local
        // class; a name with no translation stays as written.
        className = translations().value(className, className);
    }
    if (className == indexSetClass) {
        const QVariant indexes = map.value(indexesKey);
        // Index sets must be allowed as well, under indexSetClassName.
        if (indexes.typeId() != QMetaType::QVariantList || !allowed.contains(indexSetClass))
            return std::nullopt;
        IndexSet set;
        for (const QVariant& index : indexes.toList()) {
            // Each index must be a 64-bit integer and not negative; a single -1 rejects the set.
            if (index.typeId() != QMetaType::LongLong || index.toLongLong() < 0)
                return std::nullopt;
            set.add(index.toLongLong());
        }
        return QVariant::fromValue(set);
    }
    if (!allowed.contains(className))
        return std::nullopt;
    const QVariant values = map.value(valuesKey);
    if (values.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    ArchivedObject object{className, {}};
    const QVariantMap entries = values.toMap();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto item = decode(it.value(), allowed, depth + 1);
        if (!item)
            return std::nullopt;
        object.values.insert(it.key(), *item);
    }
    return QVariant::fromValue(object);
}

} // namespace

namespace KeyedArchiver {

QByteArray archivedData(const QVariant& root)
{
    const QVariantMap archive{{archiverKey, archiverName}, {versionKey, 1}, {topKey, encode(root)}};
    // Yields empty data when the property list cannot be written.
    return PropertyList::write(archive).value_or(QByteArray());
}

} // namespace KeyedArchiver

namespace KeyedUnarchiver {

void setClass(const QString& className, const QString& archivedName)
{
    QMutexLocker lock(&translationMutex);
    // Keyed by archived name, so a later call for the same name replaces the earlier class.
    translations().insert(archivedName, className);
}

std::optional<QVariant> unarchive(const QByteArray& data, const QSet<QString>& allowedClasses)
{
    const auto plist = PropertyList::read(data);
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap archive = plist->toMap();
    // A missing archiver key reads as an empty string and fails the match.
    if (archive.value(archiverKey).toString() != archiverName || !archive.contains(topKey))
        return std::nullopt;
    return decode(archive.value(topKey), allowedClasses, 0);
}

std::optional<QVariant> unarchive(const QByteArray& data, const QSet<QString>& allowedClasses, const Limits& limits)
{
    // The size check runs first, so oversized data is refused before its objects are counted.
    if (data.size() > limits.maximumSize || !PropertyList::isSafeToParse(data, limits.maximumObjects))
        return std::nullopt;
    return unarchive(data, allowedClasses);
}

} // namespace KeyedUnarchiver

} // namespace platform
