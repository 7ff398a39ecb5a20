/*
 * Paints the equalizer panel's background: a scale of nine horizontal lines behind the global gain
 * slider and another across the band sliders, cut away where each child widget sits, plus a
 * frequency label under each band. Geometry is worked out in bottom-up coordinates, with y growing
 * upward from the lower edge, and is turned into Qt's top-down coordinates only for filling.
 * paintEvent renders draw into a transparent offscreen image and then composites that image. draw
 * does nothing until the global slider, stack and first and last band pointers are set.
 */
#include "app/EqualizerBgView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

namespace {

// The small control size's share of the regular one on the desktop this look comes from
// (11 points against 13).
constexpr qreal smallControlScale = 11.0 / 13.0;

// Scales the application font by 11/13, so 13 pt becomes 11 pt. A font sized in pixels reports a
// point size of -1 and is returned unchanged, so a 16 px font stays 16 px.
QFont smallControlFont()
{
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * smallControlScale);
    return font;
}

// The style's slider-length metric, the knob's extent along the slider, taken for the slider's own
// orientation and state.
qreal knobThickness(const QSlider& slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    return slider.style()->pixelMetric(QStyle::PM_SliderLength, &option, &slider);
}

} // namespace

EqualizerBgView::EqualizerBgView(QWidget* parent)
    : QWidget(parent),
      labelStrings{QStringLiteral("32"), QStringLiteral("64"), QStringLiteral("125"), QStringLiteral("250"),
                   QStringLiteral("500"), QStringLiteral("1K"), QStringLiteral("2K"), QStringLiteral("4K"),
                   QStringLiteral("8K"), QStringLiteral("16K")},
      labelAttributes{smallControlFont(), std::nullopt}
{
}

// Flips a widget's geometry into its parent's bottom-up space: a widget 20 high at y 10 in a
// parent 100 high gets y 100 - 10 - 20 = 70. With no parent, its own height stands in, which gives
// y = -frame.y().
QRectF EqualizerBgView::bottomUpFrame(const QWidget& widget)
{
    const QRectF frame = widget.geometry();
    const qreal parentHeight = widget.parentWidget() ? widget.parentWidget()->height() : frame.height();
    return QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

// The reverse flip, measured against this view's own height.
QRectF EqualizerBgView::toQt(const QRectF& bottomUp) const
{
    return QRectF(bottomUp.x(), height() - bottomUp.y() - bottomUp.height(), bottomUp.width(), bottomUp.height());
}

// Snaps the edges, rather than the origin and size, to the nearest device pixel, so the width can
// change: at ratio 2, left 3.3 becomes 3.5 and right 10.1 becomes 10.0.
QRectF EqualizerBgView::aligned(const QRectF& rect, qreal devicePixelRatio) const
{
    const auto nearest = [devicePixelRatio](qreal value) {
        return std::round(value * devicePixelRatio) / devicePixelRatio;
    };
    const qreal left = nearest(rect.left());
    const qreal top = nearest(rect.top());
    return QRectF(left, top, nearest(rect.right()) - left, nearest(rect.bottom()) - top);
}

void EqualizerBgView::draw(QPainter& painter, const QRectF& /*dirtyRect*/)
{
    if (!globalGainSlider || !stackView || !frequency1Slider || !frequency10Slider)
        return;
    const QSlider& global = *globalGainSlider;
    const QWidget& stack = *stackView;
    // The painter device's ratio comes first, since paintEvent draws into a layer that carries its
    // own scale.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : devicePixelRatioF();

    // Made on every draw, so that a change of look shows at the next one.
    QColor centreColor = palette().color(QPalette::WindowText);
    centreColor.setAlphaF(0.5f);
    QColor scaleColor = centreColor;
    scaleColor.setAlphaF(0.25f);

    const QRectF globalFrame = bottomUpFrame(global);
    const QRectF stackFrame = bottomUpFrame(stack);
    const QRectF first = bottomUpFrame(*frequency1Slider);
    const QRectF last = bottomUpFrame(*frequency10Slider);

    // Splits the slider's length, less the knob and 4 more, into eight equal gaps: a slider 200
    // high with a 20 knob gives (200 - 20 - 4) / 8 = 22, so the four lines on each side of the
    // centre reach 88 from it.
    const qreal step = (global.height() - knobThickness(global) - 4) * 0.125;
    // Floored, so that the centre lines of both scales sit on the same whole coordinate.
    const qreal y0 = std::floor(globalFrame.center().y());

    painter.setPen(Qt::NoPen);
    const auto drawScale = [&](qreal left, qreal width, bool alignCentre) {
        const QRectF centre = toQt(QRectF(left, y0, width, 1));
        // Only the global scale's centre line is snapped to pixels; the band scale's centre line
        // is drawn where it falls, while its other eight lines are snapped.
        painter.fillRect(alignCentre ? aligned(centre, ratio) : centre, centreColor);
        for (int i = 1; i <= 4; ++i)
            painter.fillRect(aligned(toQt(QRectF(left, y0 - i * step, width, 1)), ratio), scaleColor);
        for (int i = 1; i <= 4; ++i)
            painter.fillRect(aligned(toQt(QRectF(left, y0 + i * step, width, 1)), ratio), scaleColor);
    };
    // Both scales reach 7 past their sliders on each side; the band scale runs from the first band
    // slider's left edge to the last one's right edge, shifted by the stack's position.
    const qreal globalLeft = globalFrame.x() - 7;
    drawScale(globalLeft, (globalFrame.x() + globalFrame.width() + 7) - globalLeft, true);
    const qreal bandLeft = first.x() - 7 + stackFrame.x();
    const qreal bandRight = last.x() + last.width() + 7 + stackFrame.x();
    drawScale(bandLeft, bandRight - bandLeft, false);

    // Every slider stands on its own background: the lines end at its edges. The stack
    // itself is not cleared, so they show between the band sliders.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    const auto clear = [&](const QRectF& bottomUp) { painter.fillRect(toQt(bottomUp), Qt::transparent); };
    // Only direct children that are not windows are cleared; the stack is handled through its own
    // children instead, whose frames are shifted by the stack's origin.
    for (QObject* child : children()) {
        auto* view = qobject_cast<QWidget*>(child);
        if (!view || view->isWindow())
            continue;
        if (view == stackView.data()) {
            for (QObject* grandChild : stack.children()) {
                auto* inner = qobject_cast<QWidget*>(grandChild);
                if (!inner || inner->isWindow())
                    continue;
                const QRectF frame = bottomUpFrame(*inner);
                clear(QRectF(frame.x() + stackFrame.x(), frame.y() + stackFrame.y(), frame.width(), frame.height()));
            }
        } else {
            clear(bottomUpFrame(*view));
        }
    }
    // Back to normal blending, so that the labels draw over the layer instead of erasing it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Each label centred under its slider, its lower edge 23 points below the stack's.
    const QFontMetricsF metrics(labelAttributes.font, painter.device());
    painter.setFont(labelAttributes.font);
    painter.setPen(labelAttributes.foregroundColor.value_or(palette().color(QPalette::WindowText)));
    const qreal x0 = first.x() + first.width() * 0.5 + stackFrame.x();
    // Spaces the labels as if the ten sliders stood evenly between the first and the last: with
    // the first at x 0 and the last at 270, the labels are centred 30 apart.
    const qreal dx = (last.x() - first.x()) / 9;
    const qreal y = stackFrame.y() - 23;
    for (qsizetype i = 0; i < labelStrings.size(); ++i) {
        const qreal w = metrics.horizontalAdvance(labelStrings[i]);
        const qreal baseline = height() - y - metrics.descent();
        painter.drawText(QPointF(x0 + i * dx - 0.5 * w, baseline), labelStrings[i]);
    }
}

void EqualizerBgView::paintEvent(QPaintEvent* event)
{
    // Drawn into a layer of its own, so that clearing the slider areas leaves the window's
    // background behind them untouched.
    const qreal ratio = devicePixelRatioF();
    // The layer matches the widget in device pixels, and giving it the same ratio lets draw keep
    // working in widget coordinates.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        // The scope ends this painter before the layer is drawn onto the widget.
        draw(layerPainter, event->rect());
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer);
}
