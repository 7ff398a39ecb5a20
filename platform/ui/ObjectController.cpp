/*
 * Binds widget properties to dotted key paths read from one content object. refresh rebuilds
 * everything. It drops all notify connections, then for each live binding re-walks the path,
 * connects each step's NOTIFY signal back to refresh, and writes the transformed value into the
 * widget. Any content change, new binding or step notification therefore re-evaluates every
 * binding. refreshing_ guards against re-entry.
 */
#include "platform/ui/ObjectController.h"

#include <QMetaProperty>
#include <QWidget>

namespace platform {

namespace {
// The object a property value refers to, when it is a QObject pointer.
QObject* objectIn(const QVariant& value)
{
    if (!value.isValid() || !(value.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    // The variant stores the pointer itself, so its data is read as a QObject pointer.
    return *static_cast<QObject* const*>(value.constData());
}
} // namespace

ObjectController::ObjectController(QObject* parent)
    : QObject(parent)
{
}

ObjectController::~ObjectController()
{
    for (const auto& connection : observations_)
        disconnect(connection);
}

void ObjectController::setContent(QObject* content)
{
    // The destroyed connection moves to the new content, so losing it also triggers a refresh.
    // Setting the same object still refreshes and emits contentChanged.
    if (content_ != content) {
        if (content_)
            disconnect(content_, &QObject::destroyed, this, &ObjectController::refresh);
        content_ = content;
        if (content)
            connect(content, &QObject::destroyed, this, &ObjectController::refresh);
    }
    refresh();
    emit contentChanged();
}

QVariant ObjectController::valueForKeyPath(const QString& keyPath) const
{
    QObject* object = content_;
    const QStringList steps = keyPath.split(QLatin1Char('.'));
    // For example, "player.title" reads content.player, takes the object it points to, then
    // returns its title. A null object or unknown property at any step, including an empty path,
    // gives an invalid value.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (!object)
            return {};
        const QByteArray name = steps[i].toUtf8();
        if (object->metaObject()->indexOfProperty(name.constData()) < 0)
            return {};
        const QVariant value = object->property(name.constData());
        if (i == steps.size() - 1)
            return value;
        object = objectIn(value);
    }
    return {};
}

void ObjectController::bind(QWidget* widget, const char* property, const QString& keyPath, Transform transform)
{
    // Duplicate bindings are kept, and each is written on every refresh.
    bindings_.append(Bound{widget, QByteArray(property), keyPath, std::move(transform)});
    refresh();
}

void ObjectController::observe(const QString& keyPath)
{
    // The slot index is looked up once and shared by every call.
    static const int refreshIndex = staticMetaObject.indexOfSlot("refresh()");
    QObject* object = content_;
    const QStringList steps = keyPath.split(QLatin1Char('.'));
    for (const QString& step : steps) {
        if (!object)
            return;
        const QMetaObject* meta = object->metaObject();
        const int index = meta->indexOfProperty(step.toUtf8().constData());
        if (index < 0)
            return;
        const QMetaProperty property = meta->property(index);
        if (property.hasNotifySignal())
            observations_.append(QMetaObject::connect(object, property.notifySignalIndex(), this, refreshIndex,
                                                      Qt::UniqueConnection));
        // The next step follows the property's current value. Refresh rebuilds the connections, so
        // a replaced intermediate object gets observed anew.
        object = objectIn(property.read(object));
    }
}

void ObjectController::refresh()
{
    if (refreshing_)
        return;
    // Setting a widget property can emit a signal that leads back here, and the flag makes such a
    // nested call return at once.
    refreshing_ = true;
    for (const auto& connection : observations_)
        disconnect(connection);
    observations_.clear();
    // Bindings whose widget has been deleted are skipped but stay in the list.
    for (const Bound& bound : bindings_) {
        if (!bound.widget)
            continue;
        observe(bound.keyPath);
        const QVariant value = valueForKeyPath(bound.keyPath);
        QVariant shown = bound.transform ? bound.transform(value) : value;
        // Nothing to show clears the control (an invalid value would leave it unchanged).
        if (!shown.isValid()) {
            const QMetaObject* meta = bound.widget->metaObject();
            const int index = meta->indexOfProperty(bound.property.constData());
            if (index >= 0)
                shown = QVariant(meta->property(index).metaType());
        }
        bound.widget->setProperty(bound.property.constData(), shown);
    }
    refreshing_ = false;
}

bool ObjectController::commitEditing()
{
    for (const Bound& bound : bindings_)
        if (bound.widget && bound.widget->hasFocus())
            bound.widget->clearFocus();
    emit editingCommitted();
    return true;
}

} // namespace platform
