#pragma once

#include <QList>
#include <QObject>

class QAction;
class QWidget;

namespace platform {

// Actions travel a chain of responders, as on the desktop frameworks the program's shape
// comes from: the focused widget and its ancestors (with the view controllers that own
// them), the window's controller, its document, the application's delegate and the
// document controller. An object answers action "doThing" when it has an invokable
// `doThing(QObject*)`; it validates a menu item when it has an invokable
// `bool validateMenuItem(QAction*)`.
namespace responder {

// The chain that starts at the widget (or at the key window's focus when null).
QList<QObject*> chain(QWidget* from = nullptr);

// The first object of the chain that answers the action, or null.
QObject* targetForAction(const QByteArray& action, QWidget* from = nullptr);

bool respondsTo(const QObject* object, const QByteArray& action);

// Sends the action to its target; false when nothing answers it.
bool sendAction(const QByteArray& action, QObject* sender, QWidget* from = nullptr);

// Whether an item for the action is enabled: something answers it and, when that object
// validates menu items, it says yes.
bool validate(const QByteArray& action, QAction* item, QWidget* from = nullptr);

// The action a menu item sends (its "action" property).
QByteArray actionOf(const QAction* item);
void setAction(QAction* item, const QByteArray& action);

} // namespace responder

} // namespace platform
