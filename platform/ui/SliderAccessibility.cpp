/*
 * Gives Qt sliders an accessible value that screen readers can read and set.
 * setAccessibleValueText attaches a ValueReading child to the slider, holding an optional text
 * function and a steps-per-unit scale, and installs the factory once. The factory wraps every
 * QSlider in a SliderAccessible, which looks up the reading each time it is asked. For a
 * ValueSlider it works in that widget's own value range; for other sliders it divides the integer
 * position by stepsPerUnit. Setting a value maps it back to a rounded, clamped integer position.
 */
#include "platform/ui/SliderAccessibility.h"

#include "platform/ui/ValueSlider.h"

#include <QAccessibleWidget>
#include <QSlider>

#include <cmath>
#include <mutex>

namespace platform {

namespace {

// Kept on the slider itself, so that it goes with it.
class ValueReading : public QObject {
public:
    // Zero or negative steps fall back to 1, so the divisions below never divide by zero or flip
    // the sign.
    ValueReading(QSlider* slider, std::function<QString(double)> text, double stepsPerUnit)
        : QObject(slider), text(std::move(text)), stepsPerUnit(stepsPerUnit > 0 ? stepsPerUnit : 1)
    {
        // readingOf finds the reading again by this name, among direct children only.
        setObjectName(QStringLiteral("accessibleValueReading"));
    }
    std::function<QString(double)> text;
    double stepsPerUnit;
};

ValueReading* readingOf(const QObject* slider)
{
    return slider->findChild<ValueReading*>(QStringLiteral("accessibleValueReading"), Qt::FindDirectChildrenOnly);
}

class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Value)
            return QAccessibleWidget::text(kind);
        const double value = current();
        const ValueReading* reading = readingOf(slider());
        // Without a reading or a text function, the value reads as a plain number, e.g. position
        // 25 with 10 steps per unit reads "2.5".
        return reading && reading->text ? reading->text(value) : QString::number(value);
    }

    QVariant currentValue() const override { return current(); }
    QVariant minimumValue() const override
    {
        if (const auto* real = valueSlider())
            return real->minValue();
        return slider()->minimum() / stepsPerUnit();
    }
    QVariant maximumValue() const override
    {
        // Taking the larger value keeps the maximum from falling below the minimum when the range
        // is reversed.
        if (const auto* real = valueSlider())
            return std::max(real->minValue(), real->maxValue());
        return slider()->maximum() / stepsPerUnit();
    }
    // What one arrow key moves.
    QVariant minimumStepSize() const override
    {
        // One arrow key moves singleStep of the ValueSlider::steps positions that span the range,
        // so the step in value is the range times singleStep divided by steps.
        if (const auto* real = valueSlider())
            return std::max(0.0, real->maxValue() - real->minValue()) * real->singleStep() / ValueSlider::steps;
        return slider()->singleStep() / stepsPerUnit();
    }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double wanted = value.toDouble(&ok);
        // Non-numbers, NaN, infinities and disabled sliders leave the slider as it is.
        if (!ok || !std::isfinite(wanted) || !slider()->isEnabled())
            return;
        // Rounds to the nearest position and then clamps to the slider's range, e.g. 12.6 on a
        // 0..10 slider gives 10.
        const auto clamped = [this](double position) {
            return int(std::clamp(std::round(position), double(slider()->minimum()), double(slider()->maximum())));
        };
        if (auto* real = qobject_cast<ValueSlider*>(widget())) {
            const double span = real->maxValue() - real->minValue();
            // The wanted value maps proportionally onto the positions; a range with no width goes
            // to position 0.
            real->moveAsUser(clamped(span > 0 ? (wanted - real->minValue()) / span * ValueSlider::steps : 0));
        } else {
            // E.g. 2.5 with 10 steps per unit sets position 25.
            slider()->setValue(clamped(wanted * stepsPerUnit()));
        }
    }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    const ValueSlider* valueSlider() const { return qobject_cast<const ValueSlider*>(widget()); }
    double stepsPerUnit() const
    {
        const ValueReading* reading = readingOf(slider());
        return reading ? reading->stepsPerUnit : 1;
    }
    double current() const
    {
        if (const auto* real = valueSlider())
            return real->doubleValue();
        return slider()->value() / stepsPerUnit();
    }
};

QAccessibleInterface* sliderFactory(const QString&, QObject* object)
{
    // Every slider of the program, so that a reading given after the slider was first
    // read still counts; scroll bars and dials keep their own.
    auto* slider = qobject_cast<QSlider*>(object);
    return slider ? new SliderAccessible(slider) : nullptr;
}

} // namespace

void installSliderAccessibility()
{
    static std::once_flag once;
    // The factory is installed only on the first call, however many sliders get a reading.
    std::call_once(once, [] { QAccessible::installFactory(sliderFactory); });
}

void setAccessibleValueText(QSlider* slider, std::function<QString(double)> text, double stepsPerUnit)
{
    if (!slider)
        return;
    installSliderAccessibility();
    // The old reading is deleted first, so each slider keeps only one reading and readingOf finds
    // the new one.
    delete readingOf(slider);
    new ValueReading(slider, std::move(text), stepsPerUnit);
}

} // namespace platform
