#pragma once

#include <QStringList>
#include <functional>
#include <map>

namespace bench {

using Mode = std::function<int(const QStringList& args)>;

// Modes register themselves from their own source files.
std::map<QString, Mode>& modes();

struct Register {
    Register(const QString& name, Mode mode) { modes().emplace(name, std::move(mode)); }
};

} // namespace bench
