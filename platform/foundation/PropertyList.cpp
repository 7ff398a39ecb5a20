/*
 * Converts between property lists (binary or XML, through libplist) and QVariant trees. read has
 * the scanner check the bytes first, lets libplist parse them into a node tree, and turns that
 * tree into bools, 64-bit integers, doubles, strings, byte arrays, dates, lists and maps. It fails
 * as a whole on a node of any other type or one nested beyond maxNesting. write walks the other
 * way and serialises the result. Both directions count dates in seconds from 2001-01-01 UTC, and
 * PlistPtr frees libplist trees.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/PropertyListScan.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <cstdlib>
#include <limits>
#include <plist/plist.h>

namespace platform::PropertyList {

namespace {

// Property-list dates count seconds from 2001-01-01 UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<QVariant> toVariant(plist_t node, int depth)
{
    // The root is depth 0, so a tree nests at most maxNesting + 1 levels; a deeper one makes the
    // whole read fail rather than be cut short.
    if (!node || depth > maxNesting)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        // This libplist keeps every integer as 64 unsigned bits; negative numbers arrive in
        // two's complement, so the signed reading is the faithful one.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        // By its stated length: a string may hold U+0000, and libplist's copying reader
        // asserts on that.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QVariant(text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString());
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray());
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        // Microseconds are truncated to milliseconds: 10 seconds and 500999 microseconds give the
        // reference date plus 10500 ms.
        return QVariant(referenceDate().addMSecs(qint64(seconds) * 1000 + micro / 1000));
    }
    case PLIST_ARRAY: {
        // Walked in order: looking items up by index costs a walk from the start each.
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            auto value = toVariant(item, depth + 1);
            // One unconvertible item fails the whole list; the iterator is freed on both exits.
            if (!value) {
                std::free(it);
                return std::nullopt;
            }
            list.append(*value);
        }
        std::free(it);
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        // Keys come back through libplist's asserting copy; the scan before parsing has
        // refused every key that holds U+0000.
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            auto value = toVariant(item, depth + 1);
            if (!value) {
                std::free(key);
                ok = false;
                break;
            }
            // A null key is stored under the empty string; each key is freed after it has been
            // converted.
            map.insert(QString::fromUtf8(key ? key : ""), *value);
            std::free(key);
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

plist_t fromVariant(const QVariant& value, int depth)
{
    if (depth > maxNesting)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Every integer type goes through toLongLong and is stored as its 64-bit pattern, so -1 is
        // written as 0xFFFFFFFFFFFFFFFF and toVariant reads it back as -1.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return plist_new_string(utf8.constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        // Split into whole seconds and microseconds: 10500 ms gives 10 s and 500000 µs, and -1500
        // ms gives -1 s and -500000 µs because C++ division truncates toward zero; toVariant adds
        // these back to -1500 ms.
        const qint64 ms = referenceDate().msecsTo(value.toDateTime());
        return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t node = fromVariant(item, depth + 1);
            // A child that cannot be converted fails the whole container; PlistPtr frees the part
            // already built.
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case QMetaType::QVariantMap: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t node = fromVariant(it.value(), depth + 1);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

} // namespace

std::optional<QVariant> read(const QByteArray& data)
{
    // Empty input, input too long for libplist's 32-bit length, and input the scanner rejects are
    // all refused before libplist sees them.
    if (data.isEmpty() || data.size() > std::numeric_limits<int32_t>::max() || !isSafeToParse(data))
        return std::nullopt;
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(data.size());
    if (isBinary(data))
        plist_from_bin(data.constData(), length, &root);
    else // wants its input NUL-terminated; QByteArray guarantees that
        plist_from_xml(data.constData(), length, &root);
    // Owned before converting, so the tree is freed on every return; a failed parse leaves root
    // null, which toVariant turns into nullopt.
    PlistPtr owner(root);
    return toVariant(root, 0);
}

std::optional<QVariant> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An unreadable file gives nullopt, as unparseable data does; an empty file fails too, because
    // read refuses empty input.
    return read(file.readAll());
}

std::optional<QByteArray> write(const QVariant& value, Format format)
{
    // A value with an unsupported type anywhere inside it yields no root and so no output.
    PlistPtr root(fromVariant(value, 0));
    if (!root)
        return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    // out stays null when libplist produces nothing; otherwise its buffer is released with free
    // once copied.
    if (!out)
        return std::nullopt;
    QByteArray bytes(out, static_cast<qsizetype>(length));
    std::free(out);
    return bytes;
}

} // namespace platform::PropertyList
