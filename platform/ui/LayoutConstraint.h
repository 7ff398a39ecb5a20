#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace platform {

// A size constraint on one view: its width or height equal to, at most or at least a
// constant. It holds while active (from creation until removed or destroyed); the
// constant can be animated. The view's layout carries it to the window, so a window whose
// layout follows its content's minimum and maximum grows and shrinks with it.
class LayoutConstraint : public QObject {
    Q_OBJECT
    Q_PROPERTY(double constant READ constant WRITE setConstant)
public:
    enum class Attribute { Width, Height };
    enum class Relation { LessThanOrEqual, Equal, GreaterThanOrEqual };

    LayoutConstraint(QWidget* item, Attribute attribute, Relation relation, double constant, QObject* parent = nullptr);
    ~LayoutConstraint() override;

    QWidget* firstItem() const { return item_; }
    Attribute firstAttribute() const { return attribute_; }
    Relation relation() const { return relation_; }
    double constant() const { return constant_; }
    void setConstant(double constant);

    bool isActive() const { return active_; }
    // Inactive, the view's size is free again along the attribute.
    void setActive(bool active);

private:
    void apply();

    QPointer<QWidget> item_;
    Attribute attribute_;
    Relation relation_;
    double constant_;
    bool active_ = true;
};

} // namespace platform
