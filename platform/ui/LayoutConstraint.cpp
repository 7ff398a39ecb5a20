/*
 * Pins a widget's minimum and maximum width or height to a rounded constant, following the
 * relation. Every constructor call, setConstant and setActive reapplies both bounds. Deactivating
 * or destroying the constraint resets them to 0 and QWIDGETSIZE_MAX.
 */
#include "platform/ui/LayoutConstraint.h"

#include <QtMath>
#include <algorithm>

namespace platform {

LayoutConstraint::LayoutConstraint(QWidget* item, Attribute attribute, Relation relation, double constant,
                                   QObject* parent)
    : QObject(parent), item_(item), attribute_(attribute), relation_(relation), constant_(constant)
{
    apply();
}

LayoutConstraint::~LayoutConstraint()
{
    // Leaves the widget unconstrained along the attribute once the object goes.
    setActive(false);
}

void LayoutConstraint::setConstant(double constant)
{
    constant_ = constant;
    apply();
}

void LayoutConstraint::setActive(bool active)
{
    active_ = active;
    apply();
}

void LayoutConstraint::apply()
{
    if (!item_)
        return;
    // For example, 120.6 rounds to 121. Equal gives min = max = 121, LessThanOrEqual gives 0..121,
    // and GreaterThanOrEqual gives 121..max. Both bounds are always written, so of two constraints
    // on the same widget and attribute, the last applied wins.
    const int c = std::clamp(qRound(constant_), 0, QWIDGETSIZE_MAX);
    int least = 0;
    int most = QWIDGETSIZE_MAX;
    if (active_) {
        if (relation_ != Relation::LessThanOrEqual)
            least = c;
        if (relation_ != Relation::GreaterThanOrEqual)
            most = c;
    }
    if (attribute_ == Attribute::Height) {
        item_->setMinimumHeight(least);
        item_->setMaximumHeight(most);
    } else {
        item_->setMinimumWidth(least);
        item_->setMaximumWidth(most);
    }
}

} // namespace platform
