/*
 * Holds a process-wide table from names to shared transformers, guarded by registryMutex.
 */
#include "platform/foundation/ValueTransformer.h"

#include <QHash>
#include <QMutex>

namespace platform {

namespace {
QMutex registryMutex;
QHash<QString, std::shared_ptr<ValueTransformer>>& registry()
{
    static QHash<QString, std::shared_ptr<ValueTransformer>> transformers;
    return transformers;
}
} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name)
{
    QMutexLocker lock(&registryMutex);
    // A null transformer removes the name; otherwise a name already registered is replaced.
    if (transformer)
        registry().insert(name, std::move(transformer));
    else
        registry().remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    QMutexLocker lock(&registryMutex);
    // An unknown name gives a null pointer; a returned pointer keeps its transformer alive after
    // it is replaced.
    return registry().value(name);
}

} // namespace platform
