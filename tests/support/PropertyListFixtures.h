#pragma once

// Hand-made property lists that no sound writer produces: shapes a test needs byte for byte.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace testing_support {

inline void appendBigEndian(QByteArray& out, std::uint64_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

// A binary property list made only of arrays: entry i lists the objects array i holds, by
// index; array 0 is the root. References may repeat or point back.
inline QByteArray binaryArrays(const std::vector<std::vector<std::uint32_t>>& arrays)
{
    const std::uint64_t count = arrays.size();
    const int refSize = count < 0x100 ? 1 : count < 0x10000 ? 2 : 4;
    QByteArray out("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const auto& items : arrays) {
        offsets.push_back(static_cast<std::uint64_t>(out.size()));
        if (items.size() < 15) {
            out.append(static_cast<char>(0xa0 | items.size()));
        } else {
            out.append(static_cast<char>(0xaf));
            out.append(static_cast<char>(0x12));
            appendBigEndian(out, items.size(), 4);
        }
        for (std::uint32_t item : items)
            appendBigEndian(out, item, refSize);
    }
    const auto tableOffset = static_cast<std::uint64_t>(out.size());
    const int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : 4;
    for (std::uint64_t offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(static_cast<char>(offsetSize));
    out.append(static_cast<char>(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

// Arrays nested `depth` deep below the root, each holding the next.
inline QByteArray nestedBinaryArrays(std::uint32_t depth)
{
    std::vector<std::vector<std::uint32_t>> arrays(depth + 1);
    for (std::uint32_t i = 0; i < depth; ++i)
        arrays[i] = {i + 1};
    return binaryArrays(arrays);
}

inline QByteArray nestedXmlArrays(int depth, bool closed)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    xml.append(QByteArray("<array>").repeated(depth + 1));
    if (closed)
        xml.append(QByteArray("</array>").repeated(depth + 1)).append("</plist>");
    return xml;
}

// The binary plist with the UTF-16 form of `marker`'s last character turned into U+0000.
// `marker` must hold a character outside ASCII, so that the writer chose UTF-16.
inline QByteArray withNulInUtf16(QByteArray binary, const QString& marker)
{
    QByteArray pattern;
    for (const QChar c : marker)
        appendBigEndian(pattern, c.unicode(), 2);
    const qsizetype at = binary.indexOf(pattern);
    if (at < 0)
        return {};
    binary[at + pattern.size() - 2] = '\0';
    binary[at + pattern.size() - 1] = '\0';
    return binary;
}

} // namespace testing_support
