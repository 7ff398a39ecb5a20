#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <typeinfo>

namespace platform {

class Segue;
class ViewController;

// The program's scenes by identifier. Each scene is a controller class whose window or
// view comes from a Designer form; instantiating makes a new controller with its views on
// every call. A scene that is missing, or of another class than asked, is a defect of the
// program's resources: the program ends with a diagnostic.
class Storyboard {
public:
    using Factory = std::function<QObject*()>;

    // A storyboard by name over the one registry ("Main" is the only one).
    static Storyboard storyboardWithName(const QString& name);
    QString name() const { return name_; }

    static void registerScene(const QString& identifier, Factory factory);
    static bool hasScene(const QString& identifier);

    QObject* instantiateController(const QString& identifier) const;

    template <class T>
    T* instantiate(const QString& identifier) const
    {
        QObject* object = instantiateController(identifier);
        auto* controller = dynamic_cast<T*>(object);
        if (!controller)
            wrongClass(identifier, object, typeid(T).name());
        return controller;
    }

    // Segues by identifier. The kind says how the destination is shown; a custom segue
    // makes its own Segue subclass.
    enum class SegueKind { Window, Sheet, Popover, Modal, Custom };
    using SegueFactory = std::function<Segue*(const QString& identifier, QObject* source, QObject* destination)>;
    static void registerSegue(const QString& identifier, const QString& destinationScene, SegueKind kind,
                              SegueFactory custom = {});
    // Performs the segue from the source (a view controller, or the application delegate
    // for the main menu's segues): asks shouldPerformSegue, makes the destination, tells
    // prepareForSegue, then shows it. False when refused or unknown.
    static bool performSegue(const QString& identifier, QObject* source, QObject* sender);

private:
    explicit Storyboard(QString name) : name_(std::move(name)) {}
    [[noreturn]] static void wrongClass(const QString& identifier, QObject* object, const char* expected);
    QString name_;
};

// The source may answer whether a segue goes ahead and prepare it (the application's
// delegate for the menu's segues; view controllers have these as members).
class SeguePerforming {
public:
    virtual ~SeguePerforming() = default;
    virtual bool shouldPerformSegue(const QString& identifier, QObject* sender) = 0;
    virtual void prepareForSegue(Segue& segue, QObject* sender) = 0;
};

class Segue : public QObject {
    Q_OBJECT
public:
    Segue(QString identifier, QObject* source, QObject* destination, Storyboard::SegueKind kind);
    QString identifier() const { return identifier_; }
    QObject* sourceController() const { return source_; }
    QObject* destinationController() const { return destination_; }
    Storyboard::SegueKind kind() const { return kind_; }
    // The control that started it, when the sender was one (popovers anchor to it).
    QObject* sender() const { return sender_; }
    void setSender(QObject* sender) { sender_ = sender; }
    virtual void perform();

private:
    QString identifier_;
    QObject* source_;
    QObject* destination_;
    QObject* sender_ = nullptr;
    Storyboard::SegueKind kind_;
};

} // namespace platform
