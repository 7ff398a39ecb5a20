/*
 * Maps a real value between a minimum and a maximum onto the integer steps of a QSlider and back.
 * When code sets the value, value_ is stored exactly and syncPosition moves the knob under the
 * syncing_ guard, so the slider's own valueChanged, routed to positionChanged, is not taken for a
 * user move. When the user moves the knob, the change runs the other way, from the step to value_,
 * and emits both signals.
 */
#include "platform/ui/ValueSlider.h"

#include "platform/ui/SliderAccessibility.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <cmath>

namespace platform {

ValueSlider::ValueSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    init();
}

ValueSlider::ValueSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    init();
}

void ValueSlider::init()
{
    installSliderAccessibility();
    // The knob runs over 0 to steps whatever the real range is; with steps at 10000, an arrow key
    // moves 100 steps and a page key 1000.
    setRange(0, steps);
    setSingleStep(steps / 100);
    setPageStep(steps / 10);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::valueChanged, this, &ValueSlider::positionChanged);
}

void ValueSlider::setDoubleValue(double value)
{
    if (std::isnan(value))
        value = min_;
    // The upper bound is never below min_, so std::clamp keeps its precondition even when the
    // maximum was set under the minimum.
    value = std::clamp(value, min_, std::max(min_, max_));
    if (value == value_)
        return;
    value_ = value;
    syncPosition();
    emit doubleValueChanged(value_);
}

void ValueSlider::setMinValue(double value)
{
    if (!std::isfinite(value))
        return;
    min_ = value;
    const double old = value_;
    value_ = std::clamp(value_, min_, std::max(min_, max_));
    syncPosition();
    if (old != value_)
        emit doubleValueChanged(value_);
}

void ValueSlider::setMaxValue(double value)
{
    if (!std::isfinite(value))
        return;
    max_ = value;
    const double old = value_;
    value_ = std::clamp(value_, min_, std::max(min_, max_));
    syncPosition();
    if (old != value_)
        emit doubleValueChanged(value_);
}

void ValueSlider::syncPosition()
{
    const double span = max_ - min_;
    // Example: min 0, max 2 and value 0.5 give round(0.25 * 10000) = 2500. An empty or inverted
    // range puts the knob at 0.
    const int position = span > 0 ? int(std::lround((value_ - min_) / span * steps)) : 0;
    syncing_ = true;
    setValue(position);
    syncing_ = false;
}

void ValueSlider::positionChanged(int position)
{
    if (syncing_)
        return;
    const double span = std::max(0.0, max_ - min_);
    // The last step maps straight to the maximum, so floating rounding cannot leave a full move
    // just short of it.
    const double value = position >= steps ? std::max(min_, max_) : min_ + span * position / steps;
    if (value != value_) {
        value_ = value;
        emit doubleValueChanged(value_);
    }
    // Emitted even when value_ did not change, so each user move is reported as an action.
    emit userValueChanged(value_);
}

void ValueSlider::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void ValueSlider::setValueFromPosition(const QPointF& position)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = horizontal ? handle.width() : handle.height();
    const int start = horizontal ? groove.x() : groove.y();
    const int span = (horizontal ? groove.width() : groove.height()) - length;
    // Measures from the groove's start to the handle's centre, so the handle's middle lands under
    // the pointer; a span of at least 1 keeps a zero-length groove from reaching the conversion.
    const int pos = int(std::lround(horizontal ? position.x() : position.y())) - length / 2 - start;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), pos, std::max(span, 1), option.upsideDown));
}

} // namespace platform
