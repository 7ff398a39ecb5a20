#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class QWidget;

namespace platform {

// Shows values of one content object in controls through key paths: dotted property
// names whose steps pass through QObject-valued properties ("player.title"). A control
// follows its path as the content changes and as any step's NOTIFY signal fires; a path
// with a missing step shows the invalid value (through the transform, when there is one).
class ObjectController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* content READ content WRITE setContent NOTIFY contentChanged)
public:
    using Transform = std::function<QVariant(const QVariant&)>;

    explicit ObjectController(QObject* parent = nullptr);
    ~ObjectController() override;

    QObject* content() const { return content_; }
    void setContent(QObject* content);

    QVariant valueForKeyPath(const QString& keyPath) const;

    // The widget's property shows the key path's value, now and after every change.
    void bind(QWidget* widget, const char* property, const QString& keyPath, Transform transform = {});

    // Ends the editing under way in the bound controls; answers whether all ended.
    bool commitEditing();

signals:
    void contentChanged();
    // After every commitEditing.
    void editingCommitted();

private slots:
    void refresh();

private:
    struct Bound {
        QPointer<QWidget> widget;
        QByteArray property;
        QString keyPath;
        Transform transform;
    };
    void observe(const QString& keyPath);

    QPointer<QObject> content_;
    QList<Bound> bindings_;
    QList<QMetaObject::Connection> observations_;
    bool refreshing_ = false;
};

} // namespace platform
