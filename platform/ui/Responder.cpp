/*
 * Resolves actions along a responder chain using Qt's meta-object lookup. chain builds an ordered
 * list of candidates with no duplicates, targetForAction picks the first candidate with a matching
 * invokable, and sendAction and validate call that target by name. Menu items carry their action
 * name in a dynamic property that setAction writes and actionOf reads.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Application.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QMetaMethod>
#include <QWidget>

namespace platform::responder {

namespace {

// Name of the dynamic QAction property under which setAction stores the action and from which
// actionOf reads it.
const char* const actionProperty = "platform.action";

// Skips null objects and objects already listed, so each object keeps the first position it
// reached in the chain.
void append(QList<QObject*>& list, QObject* object)
{
    if (object && !list.contains(object))
        list.append(object);
}

int methodIndex(const QObject* object, const QByteArray& signature)
{
    return object->metaObject()->indexOfMethod(signature.constData());
}

} // namespace

// With no widget, the chain starts at the key window's focus widget, or at the key window itself;
// with no key window only the application-level objects remain. Each widget is followed by the
// object in its "platform.viewController" property.
QList<QObject*> chain(QWidget* from)
{
    QList<QObject*> list;
    if (!from) {
        QWidget* key = Application::shared().keyWindow();
        from = key ? (key->focusWidget() ? key->focusWidget() : key) : nullptr;
    }
    QWidget* top = from ? from->window() : nullptr;
    for (QWidget* w = from; w; w = w->parentWidget()) {
        append(list, w);
        if (auto* controller = w->property("platform.viewController").value<QObject*>())
            append(list, controller);
        if (w->isWindow())
            break;
    }
    if (top) {
        if (WindowController* controller = Window::controllerOf(top)) {
            append(list, controller);
            append(list, controller->document());
        }
    }
    append(list, Application::shared().delegateObject());
    append(list, &Application::shared());
    append(list, &DocumentController::shared());
    return list;
}

bool respondsTo(const QObject* object, const QByteArray& action)
{
    // Only the exact signature action(QObject*) counts; for example "copy" is answered by
    // copy(QObject*) and by no other overload.
    return object && methodIndex(object, action + "(QObject*)") >= 0;
}

QObject* targetForAction(const QByteArray& action, QWidget* from)
{
    for (QObject* object : chain(from))
        if (respondsTo(object, action))
            return object;
    return nullptr;
}

bool sendAction(const QByteArray& action, QObject* sender, QWidget* from)
{
    QObject* target = targetForAction(action, from);
    if (!target)
        return false;
    // The call is made by name, directly on the calling thread; the result is whether invokeMethod
    // succeeded.
    return QMetaObject::invokeMethod(target, action.constData(), Qt::DirectConnection, Q_ARG(QObject*, sender));
}

bool validate(const QByteArray& action, QAction* item, QWidget* from)
{
    QObject* target = targetForAction(action, from);
    if (!target)
        return false;
    // A target without validateMenuItem enables the item; if the call itself fails, valid keeps
    // its initial true.
    if (methodIndex(target, "validateMenuItem(QAction*)") < 0)
        return true;
    bool valid = true;
    QMetaObject::invokeMethod(target, "validateMenuItem", Qt::DirectConnection, Q_RETURN_ARG(bool, valid),
                              Q_ARG(QAction*, item));
    return valid;
}

QByteArray actionOf(const QAction* item)
{
    return item ? item->property(actionProperty).toByteArray() : QByteArray();
}

void setAction(QAction* item, const QByteArray& action)
{
    item->setProperty(actionProperty, action);
}

} // namespace platform::responder
