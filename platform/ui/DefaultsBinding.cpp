/*
 * Keeps one Qt property of an object in step with one key of the user defaults. bind checks that
 * the property exists, stores the transforms, listens for changes to its own key and, for TwoWay
 * with a property that has a notify signal, wires that signal to targetChanged; it then pushes the
 * stored value once. defaultsChanged and targetChanged share updating_, so a write made by one is
 * not echoed back through the other.
 */
#include "platform/ui/DefaultsBinding.h"

#include "platform/foundation/UserDefaults.h"

#include <QMetaProperty>

namespace platform {

DefaultsBinding::DefaultsBinding(QObject* target, const char* targetProperty, UserDefaults& defaults,
                                 const QString& key)
    : QObject(target), target_(target), targetProperty_(targetProperty), defaults_(defaults), key_(key)
{
}

DefaultsBinding* DefaultsBinding::bind(QObject* target, const char* targetProperty, UserDefaults& defaults,
                                       const QString& key, Binding::Mode mode, Binding::Transform toTarget,
                                       Binding::Transform toSource)
{
    const int index = target->metaObject()->indexOfProperty(targetProperty);
    // Q_ASSERT_X does nothing in release builds, where an unknown property is not caught here.
    Q_ASSERT_X(index >= 0, "DefaultsBinding::bind", "the target property must exist");
    auto* binding = new DefaultsBinding(target, targetProperty, defaults, key);
    binding->toTarget_ = std::move(toTarget);
    binding->toSource_ = std::move(toSource);
    // Every change of any key reaches this lambda, which passes on only its own key; the binding
    // as context drops the connection when the binding goes.
    connect(&defaults, &UserDefaults::valueChanged, binding, [binding](const QString& changed) {
        if (changed == binding->key_)
            binding->defaultsChanged();
    });
    const QMetaProperty property = target->metaObject()->property(index);
    // A property without a notify signal stays one-way even when TwoWay is asked for.
    if (mode == Binding::Mode::TwoWay && property.hasNotifySignal())
        QMetaObject::connect(target, property.notifySignalIndex(), binding,
                             binding->metaObject()->indexOfSlot("targetChanged()"));
    binding->defaultsChanged();
    return binding;
}

void DefaultsBinding::defaultsChanged()
{
    if (updating_ || !target_)
        return;
    updating_ = true;
    QVariant value = defaults_.object(key_);
    if (toTarget_)
        value = toTarget_(value);
    const QMetaProperty property =
        target_->metaObject()->property(target_->metaObject()->indexOfProperty(targetProperty_.constData()));
    // Example: no stored value for a bool property gives QVariant(bool), which is false; "abc" for
    // an int property fails to convert and gives 0.
    if (!value.isValid() || !value.convert(property.metaType()))
        value = QVariant(property.metaType());
    // Setting the property may emit its notify signal; targetChanged then returns at once, since
    // updating_ is still true.
    target_->setProperty(targetProperty_.constData(), value);
    updating_ = false;
}

void DefaultsBinding::targetChanged()
{
    if (updating_ || !target_)
        return;
    updating_ = true;
    const QVariant value = target_->property(targetProperty_.constData());
    defaults_.setValue(key_, toSource_ ? toSource_(value) : value);
    updating_ = false;
}

} // namespace platform
