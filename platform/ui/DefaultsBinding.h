#pragma once

#include "platform/ui/Binding.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace platform {

class UserDefaults;

// Keeps a property of a control equal to the value stored under a user-defaults key: the
// control takes the stored value now and after every change of the key; with TwoWay the
// control's changes are stored. A missing or unconvertible value shows as the property's
// empty value (false, 0, no text) unless toTarget makes something else of it. The binding
// is a child of the control and ends with it.
class DefaultsBinding : public QObject {
    Q_OBJECT
public:
    static DefaultsBinding* bind(QObject* target, const char* targetProperty, UserDefaults& defaults,
                                 const QString& key, Binding::Mode mode = Binding::Mode::TwoWay,
                                 Binding::Transform toTarget = {}, Binding::Transform toSource = {});

private slots:
    void targetChanged();

private:
    DefaultsBinding(QObject* target, const char* targetProperty, UserDefaults& defaults, const QString& key);
    void defaultsChanged();

    QPointer<QObject> target_;
    QByteArray targetProperty_;
    UserDefaults& defaults_;
    QString key_;
    Binding::Transform toTarget_;
    Binding::Transform toSource_;
    bool updating_ = false;
};

} // namespace platform
