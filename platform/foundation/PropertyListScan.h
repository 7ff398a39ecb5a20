#pragma once

#include <QByteArray>
#include <cstdint>
#include <limits>

namespace platform::PropertyList {

// Containers may nest this deep (the root counts as depth 0); deeper input is refused.
constexpr int maxNesting = 512;

// Whether libplist can be given the bytes without harm. Its parsers and its free recurse
// once per level, its binary reader copies every shared reference afresh (so a few hundred
// bytes can stand for 2^40 values), and reading a dictionary key that holds U+0000 trips
// an assertion. This looks at the structure without building it, in time linear in the
// input, and refuses nesting beyond `maxNesting`, a binary plist whose expanded node count
// passes a bound proportional to its size, a dictionary key with U+0000, and input too
// malformed to tell. Give what it passes to the reader `isBinary` names. A caller that
// wants fewer may bound the nodes further: the values after expansion (binary) or the
// elements (XML).
bool isSafeToParse(const QByteArray& data, std::uint64_t nodeLimit = std::numeric_limits<std::uint64_t>::max());
// Whether the bytes are for libplist's binary reader rather than its XML one.
bool isBinary(const QByteArray& data);

} // namespace platform::PropertyList
