#pragma once

#include <QString>

#include <functional>

class QSlider;

namespace platform {

// How a slider reads to assistive technologies. Left alone, a screen reader hears the
// widget's internal steps ("7253", "35"); with this it hears the value in the user's own
// units (seconds, decibels), and its text as the window shows it ("01:15", "+3.5 dB").
//
// A ValueSlider always reports its real value (minValue to maxValue); `text` only says how
// it is written. A plain slider reports its steps divided by `stepsPerUnit`. May be set at
// any time; a value set through the accessibility interface moves the slider as the
// keyboard does.
void setAccessibleValueText(QSlider* slider, std::function<QString(double)> text, double stepsPerUnit = 1);

// Called as the first window or slider is made; sliders read before it read as Qt's own.
void installSliderAccessibility();

} // namespace platform
