#include "bench/Bench.h"

namespace bench {

std::map<QString, Mode>& modes()
{
    static std::map<QString, Mode> table;
    return table;
}

} // namespace bench
