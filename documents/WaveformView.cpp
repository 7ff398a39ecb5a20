#include "documents/WaveformView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace {
constexpr int maxPointsPerCurve = 1 << 20;
}

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {}

WaveformView::WaveformView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
}

void WaveformView::updateWithLevel(double level)
{
    phase_ += phaseShift_;
    amplitude_ = level >= idleAmplitude_ ? level : idleAmplitude_;
    update();
}

// The view is transparent where no curve lies: it paints no background of its own, so what
// lies beneath shows through (clearing the shared window surface would punch a hole in it).
void WaveformView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!painter.isActive())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const double w = width();
    const QColor stroke = strokeColor();
    for (int i = 0; i <= numberOfWaves_; ++i) {
        QPen pen(stroke, i == 0 ? primaryWaveLineWidth_ : secondaryWaveLineWidth_);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        // Without width there is no curve to draw (the points would not be numbers).
        if (!(density_ > 0 && density_ + w > 0) || w <= 0)
            continue;
        const double halfHeight = h * 0.5;
        const double mid = w * 0.5;
        const double maxAmplitude = halfHeight - 4;
        // With no further waves the single curve is the first one at full amplitude.
        const double share = numberOfWaves_ == 0 ? 0.0 : double(i) / double(numberOfWaves_);
        const double normedAmplitude = ((1 - share) * 1.5 - 0.5) * amplitude_;
        if (!std::isfinite(normedAmplitude))
            continue;
        QPainterPath path;
        // A density too small to move x along would never end the curve.
        int points = 0;
        for (double x = 0; x < w + density_ && points < maxPointsPerCurve; x += density_, ++points) {
            const double t = (x - mid) * (1 / mid);
            const double scaling = 1 - t * t;
            const double k = scaling * maxAmplitude * normedAmplitude;
            const auto argument = static_cast<float>(x / w * 2 * std::numbers::pi * frequency_ + phase_);
            const double s = static_cast<double>(std::sin(argument));
            const double y = s * k + halfHeight;
            // The curves are computed rising from the bottom edge and drawn the right way up.
            const QPointF point(x, h - y);
            if (x == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
            if (x + density_ == x)
                break;
        }
        painter.strokePath(path, pen);
    }
}

QColor WaveformView::strokeColor() const
{
    if (waveColorSet_ || palette().color(backgroundRole()).lightnessF() <= 0.5)
        return waveColor_;
    QColor ink = Qt::black;
    ink.setAlphaF(waveColor_.alphaF());
    return ink;
}

void WaveformView::setWaveColor(const QColor& color)
{
    waveColorSet_ = true;
    if (color == waveColor_)
        return;
    waveColor_ = color;
    emit waveColorChanged();
    update();
}

#define WAVEFORM_SETTER(Setter, Type, member, signal) \
    void WaveformView::Setter(Type value)              \
    {                                                  \
        if (value == member)                           \
            return;                                    \
        member = value;                                \
        emit signal();                                 \
        update();                                      \
    }

WAVEFORM_SETTER(setNumberOfWaves, int, numberOfWaves_, numberOfWavesChanged)
WAVEFORM_SETTER(setPrimaryWaveLineWidth, double, primaryWaveLineWidth_, primaryWaveLineWidthChanged)
WAVEFORM_SETTER(setSecondaryWaveLineWidth, double, secondaryWaveLineWidth_, secondaryWaveLineWidthChanged)
WAVEFORM_SETTER(setIdleAmplitude, double, idleAmplitude_, idleAmplitudeChanged)
WAVEFORM_SETTER(setFrequency, double, frequency_, frequencyChanged)
WAVEFORM_SETTER(setDensity, double, density_, densityChanged)
WAVEFORM_SETTER(setPhaseShift, double, phaseShift_, phaseShiftChanged)

#undef WAVEFORM_SETTER
