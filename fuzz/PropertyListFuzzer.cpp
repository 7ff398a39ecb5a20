// Arbitrary bytes as a property list. Whatever reads must write back in both formats and
// read again: the reader never hands out a value its own writer cannot carry.
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>

namespace PropertyList = platform::PropertyList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto value = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!value)
        return 0;
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
        const auto written = PropertyList::write(*value, format);
        if (!written || !PropertyList::read(*written))
            std::abort();
    }
    return 0;
}
