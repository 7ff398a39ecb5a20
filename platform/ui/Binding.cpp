/*
 * Looks up both properties by name, wires their notify signals by index to the binding's slots,
 * and copies values across, passing them through a transform when one is set. bind() stores the
 * transforms before its first sourceChanged() call, which gives the target the source's value at
 * once. The updating_ flag keeps a write on one side from being copied back by the other side's
 * slot.
 */
#include "platform/ui/Binding.h"

#include <QMetaProperty>

namespace platform {

namespace {
// Returns an invalid QMetaProperty when the object has no property of that name, so isValid() and
// hasNotifySignal() both answer false.
QMetaProperty propertyOf(const QObject* object, const char* name)
{
    const int index = object->metaObject()->indexOfProperty(name);
    return index >= 0 ? object->metaObject()->property(index) : QMetaProperty();
}
} // namespace

Binding::Binding(QObject* target, const char* targetProperty, QObject* source, const char* sourceProperty)
    : QObject(target)
    , target_(target)
    , source_(source)
    , targetProperty_(targetProperty)
    , sourceProperty_(sourceProperty)
{
}

Binding* Binding::bind(QObject* target, const char* targetProperty, QObject* source, const char* sourceProperty,
                       Mode mode, Transform toTarget, Transform toSource)
{
    auto* binding = new Binding(target, targetProperty, source, sourceProperty);
    binding->toTarget_ = std::move(toTarget);
    binding->toSource_ = std::move(toSource);
    const QMetaProperty sp = propertyOf(source, sourceProperty);
    const QMetaProperty tp = propertyOf(target, targetProperty);
    Q_ASSERT_X(sp.isValid() && tp.isValid(), "Binding::bind", "both properties must exist");
    // Notify signals are known only as indices at run time, so the slots are looked up the same
    // way, by signature.
    const int sourceSlot = binding->metaObject()->indexOfSlot("sourceChanged()");
    const int targetSlot = binding->metaObject()->indexOfSlot("targetChanged()");
    // A source property with no notify signal is copied only once, here at bind time.
    if (sp.hasNotifySignal())
        QMetaObject::connect(source, sp.notifySignalIndex(), binding, sourceSlot);
    if (mode == Mode::TwoWay && tp.hasNotifySignal())
        QMetaObject::connect(target, tp.notifySignalIndex(), binding, targetSlot);
    // Deleting the target deletes the binding as its child, and deleting the source deletes it on
    // a later turn of the loop.
    QObject::connect(source, &QObject::destroyed, binding, &QObject::deleteLater);
    binding->sourceChanged();
    return binding;
}

void Binding::sourceChanged()
{
    if (updating_ || !source_ || !target_)
        return;
    // Set around the write: if the target's notify signal fires, targetChanged() sees the flag and
    // returns instead of writing back.
    updating_ = true;
    const QVariant value = source_->property(sourceProperty_.constData());
    target_->setProperty(targetProperty_.constData(), toTarget_ ? toTarget_(value) : value);
    updating_ = false;
}

void Binding::targetChanged()
{
    if (updating_ || !source_ || !target_)
        return;
    updating_ = true;
    const QVariant value = target_->property(targetProperty_.constData());
    source_->setProperty(sourceProperty_.constData(), toSource_ ? toSource_(value) : value);
    updating_ = false;
}

} // namespace platform
