/*
 * Implements the player's time slider. A proxy style widens the grab area and makes a left click
 * jump the knob, and a companion cell draws a thin knob and posts the release notice. The slider
 * turns mouse drags, key holds, touches and programmatic moves into one pressed notice followed by
 * one released notice. mouseTracking_ and heldKeys_ exclude each other: a press is ignored while
 * keys are held, and keys pass straight through during a drag. Hiding, disabling and (for keys)
 * losing focus close any open tracking. Painting runs bar, focus frame, then knob, all from one
 * handle rectangle.
 */
#include "documents/TimeSlider.h"

#include "documents/TimeFormatting.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/SliderAccessibility.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QTouchEvent>
#include <cmath>

namespace {

// The style's handle rectangle is 21 points; init gives the slider the same minimum height so the
// rectangle fits.
constexpr int knobRectLength = 21;

// The base style's bar, a knob rectangle wide enough to grab, and a click on the bar
// that moves the knob there, as the desktop's sliders do.
class TimeSliderStyle : public QProxyStyle {
public:
    // Both metrics return 21, so the handle rectangle k the style computes is 21 wide, of which
    // the drawn knob uses only 3 points.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SliderLength || metric == PM_SliderThickness)
            return knobRectLength;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    // Only the left button sets the value absolutely, and no button pages by clicking beside the
    // knob.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        if (hint == SH_Slider_PageSetButtons)
            return Qt::NoButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Only these keys open key tracking in keyPressEvent; any other key goes to the base slider
// untouched.
bool movesSlider(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// Rounds a coordinate to the nearest device-pixel edge: with dpr 2, 10.3 gives floor(20.6 + 0.5) /
// 2 = 10.5.
qreal nearestPixel(qreal v, qreal dpr)
{
    return std::floor(v * dpr + 0.5) / dpr;
}

} // namespace

// The slider is also the cell's QObject parent, so the cell is destroyed with it.
TimeSliderCell::TimeSliderCell(TimeSlider* slider) : QObject(slider), slider_(slider) {}

TimeSlider* TimeSliderCell::controlView() const
{
    return slider_;
}

// Value and maximum are read from the slider at each call, so the knob follows every setValue
// without the cell keeping a copy.
double TimeSliderCell::doubleValue() const
{
    return slider_->doubleValue();
}

double TimeSliderCell::maxValue() const
{
    return slider_->maxValue();
}

bool TimeSliderCell::startTracking(const QPointF&, QWidget*)
{
    return true;
}

// abandonMouseTracking passes false, so hiding or disabling mid-drag posts nothing.
void TimeSliderCell::stopTracking(const QPointF&, const QPointF&, QWidget*, bool mouseIsUp)
{
    if (mouseIsUp)
        platform::NotificationCenter::defaultCenter().post(TimeSliderNotifications::released, static_cast<QObject*>(this));
}

// Worked example: value 30 of 120 gives f 0.25; for k with left 100 and width 21, r runs from 103
// with width 15, so the knob's left is 103 + 12 × 0.25 = 106 and it is 15 high, centred on r.
QRectF TimeSliderCell::knobRect(const QRectF& k, qreal devicePixelRatio) const
{
    // Without a track the maximum is 0; the knob then rests at the start.
    double f = maxValue() != 0 ? doubleValue() / maxValue() : 0.0;
    // A NaN or infinite ratio would put the knob off the bar, so it falls back to the start.
    if (!std::isfinite(f))
        f = 0.0;
    const QRectF r = k.adjusted(3, 0, -3, 0);
    const QRectF knob(r.left() + (r.width() - 3) * f, r.center().y() - 7.5, 3, 15);
    // nearestPixel divides by the ratio, so a zero or negative ratio is replaced by 1.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QRectF aligned;
    // Each edge is rounded on its own so the thin bar's sides land on device pixels and stay
    // sharp.
    aligned.setLeft(nearestPixel(knob.left(), dpr));
    aligned.setRight(nearestPixel(knob.right(), dpr));
    aligned.setTop(nearestPixel(knob.top(), dpr));
    aligned.setBottom(nearestPixel(knob.bottom(), dpr));
    return aligned;
}

void TimeSliderCell::drawKnob(QPainter* painter, const QRectF& k)
{
    // The painter's device ratio is used here, while drawBar passes the widget's.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRectF aligned = knobRect(k, dpr);
    painter->save();
    painter->fillRect(aligned.adjusted(-1, 0, 1, 0), Qt::transparent);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // The colour is looked up at each paint, so an appearance change needs only a repaint.
    painter->setBrush(platform::effectiveAppearance(slider_).secondaryLabelColor());
    painter->drawRoundedRect(aligned, 1.5, 1.5);
    painter->restore();
}

// The cell exists before init and before any event can arrive, so cell_ is never null in the
// handlers.
TimeSlider::TimeSlider(QWidget* parent) : platform::ValueSlider(Qt::Horizontal, parent), cell_(new TimeSliderCell(this))
{
    init();
}

TimeSlider::TimeSlider(const QRect& frame, QWidget* parent)
    : platform::ValueSlider(Qt::Horizontal, parent), cell_(new TimeSliderCell(this))
{
    init();
    // Geometry is set after init, so the 21-point minimum height already applies and a shorter
    // frame is raised to it.
    setGeometry(frame);
}

void TimeSlider::init()
{
    // setStyle does not take ownership, so the style is parented to the slider to be deleted with
    // it.
    auto* style = new TimeSliderStyle;
    style->setParent(this);
    setStyle(style);
    // Without this attribute the touch cases in event() would not be delivered.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumHeight(knobRectLength);
    // The accessible value text comes from formattedTime.
    platform::setAccessibleValueText(this, formattedTime);
}

void TimeSlider::postPressed()
{
    platform::NotificationCenter::defaultCenter().post(TimeSliderNotifications::pressed, static_cast<QObject*>(this));
}

void TimeSlider::moveAsUser(int position)
{
    // Inside an open drag or key hold the value just moves, adding no second pressed/released
    // pair.
    if (mouseTracking_ || !heldKeys_.isEmpty()) {
        setValue(position);
        return;
    }
    // Otherwise the move is wrapped as pressed, start, set, stop, so observers see pressed, the
    // new value, then released, in that order.
    postPressed();
    cell_->startTracking({}, this);
    setValue(position);
    cell_->stopTracking({}, {}, this, true);
}

void TimeSlider::mousePressEvent(QMouseEvent* event)
{
    // Refusing a press while keys are held keeps the two kinds of tracking from overlapping.
    if (event->button() != Qt::LeftButton || mouseTracking_ || !heldKeys_.isEmpty()) {
        event->ignore();
        return;
    }
    // Pressed is posted and mouseTracking_ set before the base handler jumps the value to the
    // click, so observers hear pressed first.
    postPressed();
    mouseTracking_ = true;
    lastMousePoint_ = event->position();
    cell_->startTracking(event->position(), this);
    platform::ValueSlider::mousePressEvent(event);
    // Keeps the release with this slider, wherever on it the press landed.
    event->accept();
}

void TimeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // A release that does not end a tracked left-button press is ignored.
    if (event->button() != Qt::LeftButton || !mouseTracking_) {
        event->ignore();
        return;
    }
    // The base release runs first, so the value is final before stopTracking posts released.
    platform::ValueSlider::mouseReleaseEvent(event);
    mouseTracking_ = false;
    cell_->stopTracking(lastMousePoint_, event->position(), this, true);
}

void TimeSlider::abandonMouseTracking()
{
    if (!mouseTracking_)
        return;
    mouseTracking_ = false;
    // No release will arrive, so the base slider's drag state is cleared here.
    setSliderDown(false);
    cell_->stopTracking(lastMousePoint_, lastMousePoint_, this, false);
}

void TimeSlider::keyPressEvent(QKeyEvent* event)
{
    // During a mouse drag, even arrow keys are passed to the base slider without starting key
    // tracking.
    if (!movesSlider(event->key()) || mouseTracking_) {
        platform::ValueSlider::keyPressEvent(event);
        return;
    }
    // Only the first real press of a hold posts pressed. For example, Right down, Up down, Right
    // up, Up up gives one pressed at Right and one released at Up's release, while auto-repeats
    // add nothing.
    if (!event->isAutoRepeat() && !heldKeys_.contains(event->key())) {
        if (heldKeys_.isEmpty()) {
            postPressed();
            cell_->startTracking({}, this);
        }
        heldKeys_.insert(event->key());
    }
    platform::ValueSlider::keyPressEvent(event);
}

void TimeSlider::keyReleaseEvent(QKeyEvent* event)
{
    // Only the release that empties the set closes tracking and is consumed; every other release,
    // auto-repeats included, goes to the base slider.
    if (!event->isAutoRepeat() && heldKeys_.remove(event->key()) && heldKeys_.isEmpty()) {
        cell_->stopTracking({}, {}, this, true);
        event->accept();
        return;
    }
    platform::ValueSlider::keyReleaseEvent(event);
}

// A key let go while the slider had lost focus never reaches it; the value the keys left
// is final, so it counts as the release rather than leaving the player paused.
void TimeSlider::endKeyTracking()
{
    if (heldKeys_.isEmpty())
        return;
    heldKeys_.clear();
    cell_->stopTracking({}, {}, this, true);
}

void TimeSlider::focusOutEvent(QFocusEvent* event)
{
    // Unlike hideEvent and changeEvent, this leaves mouse tracking open.
    endKeyTracking();
    platform::ValueSlider::focusOutEvent(event);
}

void TimeSlider::hideEvent(QHideEvent* event)
{
    // The drag is dropped without a released notice, while held keys count as released.
    abandonMouseTracking();
    endKeyTracking();
    platform::ValueSlider::hideEvent(event);
}

void TimeSlider::changeEvent(QEvent* event)
{
    // Only a change to disabled closes tracking; becoming enabled passes straight through.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        abandonMouseTracking();
        endKeyTracking();
    }
    platform::ValueSlider::changeEvent(event);
}

bool TimeSlider::event(QEvent* event)
{
    switch (event->type()) {
    // Touches skip mouseTracking_ and heldKeys_. A begin posts pressed and moves the value to the
    // first touch point, and later fingers are never read.
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        postPressed();
        if (!touch->points().isEmpty())
            setValueFromPosition(touch->points().constFirst().position());
        event->accept();
        return true;
    }
    case QEvent::TouchUpdate: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (!touch->points().isEmpty())
            setValueFromPosition(touch->points().constFirst().position());
        event->accept();
        return true;
    }
    case QEvent::TouchEnd:
        // The cell is the object, as in stopTracking, so observers of released see one sender for
        // every kind of input.
        platform::NotificationCenter::defaultCenter().post(TimeSliderNotifications::released,
                                                           static_cast<QObject*>(cell_));
        event->accept();
        return true;
    // A cancelled touch is accepted without posting released, so no released follows the pressed
    // from TouchBegin.
    case QEvent::TouchCancel:
        event->accept();
        return true;
    default:
        // Bar and knob colours are read at paint time, so an appearance change only needs a
        // repaint.
        if (event->type() == platform::appearanceChangeEventType())
            update();
        break;
    }
    return platform::ValueSlider::event(event);
}

// A thin rounded track, filled in the highlight colour up to the middle of the knob.
void TimeSlider::drawBar(QPainter* painter, const QRect& k)
{
    const platform::Appearance appearance = platform::effectiveAppearance(this);
    // The knob is recomputed here so the fill can end at its centre.
    const QRectF knob = cell_->knobRect(k, devicePixelRatioF());
    // 4.5 is the 3-point side inset plus half the 3-point knob, which is where the knob's centre
    // lies in a handle rectangle starting at x 0.
    const qreal inset = 3 + 1.5;
    // With width 100 the track runs from 4.5 to 95.5, 4 points high and centred; a narrower widget
    // gets width 0 rather than a negative one.
    const QRectF track(inset, height() / 2.0 - 2, std::max(0.0, width() - 2 * inset), 4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(appearance.isDark() ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 38));
    painter->drawRoundedRect(track, 2, 2);
    QRectF filled = track;
    // Clamping keeps the fill inside the track even when the knob's centre lies beyond either end.
    filled.setRight(std::clamp(knob.center().x(), track.left(), track.right()));
    painter->setBrush(isEnabled() ? palette().color(QPalette::Highlight) : appearance.secondaryLabelColor());
    painter->drawRoundedRect(filled, 2, 2);
    painter->restore();
}

void TimeSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // One handle rectangle feeds both bar and knob, so the fill and the knob agree.
    const QRect k = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    drawBar(&painter, k);
    // The focus frame is drawn before the knob, so the knob stays on top of it.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    cell_->drawKnob(&painter, k);
}
