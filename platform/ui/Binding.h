#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>

namespace platform {

// Keeps a property of one object equal to a property of another: the target takes the
// source's value now and after every change signal; with TwoWay the source also takes
// the target's changes. A guard stops the echo. Optional transforms convert each way.
// The binding ends when either object goes (it is a child of the target).
class Binding : public QObject {
    Q_OBJECT
public:
    enum class Mode { OneWay, TwoWay };
    using Transform = std::function<QVariant(const QVariant&)>;

    static Binding* bind(QObject* target, const char* targetProperty, QObject* source, const char* sourceProperty,
                         Mode mode = Mode::TwoWay, Transform toTarget = {}, Transform toSource = {});

private slots:
    void sourceChanged();
    void targetChanged();

private:
    Binding(QObject* target, const char* targetProperty, QObject* source, const char* sourceProperty);
    QPointer<QObject> target_;
    QPointer<QObject> source_;
    QByteArray targetProperty_;
    QByteArray sourceProperty_;
    Transform toTarget_;
    Transform toSource_;
    bool updating_ = false;
};

} // namespace platform
