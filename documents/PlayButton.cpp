/*
 * Draws a play/pause glyph as two halves and morphs it between the two shapes. Each half layer
 * holds a four-point polygon, a fill colour and a frame, and can run one keyed animation from a
 * start path to an end path; presentationPath is what gets drawn at any moment. PlayButton builds
 * each state's paths from each layer's bounds and hands them to the layers, whose changed signal
 * repaints the button. Colours and frames are recomputed in layout, which runs on resize, press,
 * release, key, focus, palette and appearance events.
 */
#include "documents/PlayButton.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Appearance.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <cmath>

// 0 gives play and 1 gives pause; any other value gives no state.
std::optional<PlayButtonState> playButtonStateFromRawValue(int rawValue)
{
    if (rawValue == 0)
        return PlayButtonState::play;
    if (rawValue == 1)
        return PlayButtonState::pause;
    return std::nullopt;
}

namespace {

PlayButtonPath closedPath(const QPointF (&points)[4])
{
    return PlayButtonPath({points[0], points[1], points[2], points[3]});
}

// Point by point, as a shape-layer morph does; paths of different make-up jump.
PlayButtonPath interpolated(const PlayButtonPath& from, const PlayButtonPath& to, qreal progress)
{
    // With differing point counts there is nothing to blend: the start path holds until progress
    // reaches 1, then the end path shows.
    if (from.size() != to.size())
        return progress < 1 ? from : to;
    PlayButtonPath path(to.size());
    // Linear per point: at progress 0.5 a point going from (0, 0) to (10, 4) is at (5, 2).
    for (qsizetype i = 0; i < to.size(); ++i)
        path[i] = from[i] + (to[i] - from[i]) * progress;
    return path;
}

} // namespace

void PlayButtonHalfLayer::setPath(const PlayButtonPath& path)
{
    path_ = path;
    emit changed();
}

PlayButtonPath PlayButtonHalfLayer::presentationPath() const
{
    // An animation, even a finished one, wins over path_, which an animation never updates; the
    // eased value picks the place between from_ and to_.
    if (!animation_)
        return path_;
    return interpolated(from_, to_, animation_->currentValue().toReal());
}

void PlayButtonHalfLayer::addPathAnimation(const PlayButtonPath& from, const PlayButtonPath& to, int durationMs,
                                           const QEasingCurve& easing, const QString& key)
{
    // A layer holds at most one animation. Callers read presentationPath before this call, so a
    // morph that replaces a running one starts where the drawn shape stood.
    dropAnimation();
    from_ = from;
    to_ = to;
    animationKey_ = key;
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(easing);
    // Every step of the value emits changed, which the button turns into a repaint.
    connect(animation, &QVariantAnimation::valueChanged, this, &PlayButtonHalfLayer::changed);
    animation_ = animation;
    // Stays after finishing, holding the end shape.
    animation->start(QAbstractAnimation::KeepWhenStopped);
    emit changed();
}

QVariantAnimation* PlayButtonHalfLayer::animation(const QString& key) const
{
    // A key other than the one the current animation was added under gives null.
    return key == animationKey_ ? animation_.data() : nullptr;
}

void PlayButtonHalfLayer::removeAllAnimations()
{
    dropAnimation();
    emit changed();
}

// Later, not now: the animation may be the one whose signal led here.
void PlayButtonHalfLayer::dropAnimation()
{
    if (animation_) {
        // Cut loose first so the animation no longer drives changed; with animation_ null,
        // presentationPath falls back to path_.
        disconnect(animation_, nullptr, this, nullptr);
        animation_->stop();
        animation_->deleteLater();
        animation_ = nullptr;
    }
    animationKey_.clear();
}

PlayButton::PlayButton(QWidget* parent)
    : QAbstractButton(parent), leftHalfLayer_(new PlayButtonHalfLayer(this)), rightHalfLayer_(new PlayButtonHalfLayer(this))
{
    setupLayers();
}

PlayButton::PlayButton(const QRect& frame, QWidget* parent)
    : QAbstractButton(parent), leftHalfLayer_(new PlayButtonHalfLayer(this)), rightHalfLayer_(new PlayButtonHalfLayer(this))
{
    setGeometry(frame);
    setupLayers();
}

QEasingCurve PlayButton::easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1.0), QPointF(1, 1));
    return curve;
}

void PlayButton::setupLayers()
{
    const auto appearance = platform::effectiveAppearance(this);
    fillColor_ = appearance.secondaryLabelColor();
    highlightColor_ = appearance.labelColor();
    setText(QString());
    setFocusPolicy(Qt::TabFocus);
    nameForState();
    const qreal w = width(), h = height();
    for (PlayButtonHalfLayer* layer : {leftHalfLayer_, rightHalfLayer_})
        connect(layer, &PlayButtonHalfLayer::changed, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    leftHalfLayer_->setFillColor(fillColor_);
    leftHalfLayer_->setFrame(QRectF(0, 0, w / 2, h));
    leftHalfLayer_->setPath(leftHalfPath(buttonState_));
    rightHalfLayer_->setFillColor(fillColor_);
    rightHalfLayer_->setFrame(QRectF(w / 2, 0, w / 2, h));
    rightHalfLayer_->setPath(rightHalfPath(buttonState_));
}

PlayButtonPath PlayButton::leftHalfPath(PlayButtonState state) const
{
    const QRectF bounds = leftHalfLayer_->bounds();
    const qreal w = bounds.width(), h = bounds.height();
    // b is the width of a pause bar, half a half rounded: with a 20-pixel button each half is 10
    // wide and each bar 5.
    const qreal b = std::round(w / 2);
    if (state == PlayButtonState::play)
        return closedPath({{0, 0}, {0, h}, {w, 0.75 * h}, {w, 0.25 * h}});
    return closedPath({{0, 0}, {0, h}, {b, h}, {b, 0}});
}

PlayButtonPath PlayButton::rightHalfPath(PlayButtonState state) const
{
    const QRectF bounds = rightHalfLayer_->bounds();
    const qreal w = bounds.width(), h = bounds.height();
    const qreal b = std::round(w / 2);
    if (state == PlayButtonState::play)
        return closedPath({{0, 0.25 * h}, {0, 0.75 * h}, {w, 0.5 * h}, {w, 0.5 * h}});
    return closedPath({{0, 0}, {0, h}, {b, h}, {b, 0}});
}

void PlayButton::setButtonState(PlayButtonState state, bool animated)
{
    // The same state again restarts nothing.
    if (state == buttonState_)
        return;
    buttonState_ = state;
    nameForState();
    if (animated) {
        // Both halves start from the shape drawn now, so a reversal mid-morph carries on from
        // there.
        leftHalfLayer_->addPathAnimation(leftHalfLayer_->presentationPath(), leftHalfPath(state), morphDurationMs,
                                         easeOut(), PlayButtonHalfLayer::pathAnimationKey);
        rightHalfLayer_->addPathAnimation(rightHalfLayer_->presentationPath(), rightHalfPath(state), morphDurationMs,
                                          easeOut(), PlayButtonHalfLayer::pathAnimationKey);
    } else {
        // Needed before setPath: a kept animation would otherwise go on deciding the drawn shape.
        leftHalfLayer_->removeAllAnimations();
        rightHalfLayer_->removeAllAnimations();
        leftHalfLayer_->setPath(leftHalfPath(state));
        rightHalfLayer_->setPath(rightHalfPath(state));
    }
}

// A screen reader hears what a press will do, as the shape shows it.
void PlayButton::nameForState()
{
    setAccessibleName(platform::localized(buttonState_ == PlayButtonState::pause ? "Pause" : "Play"));
}

void PlayButton::layout()
{
    const qreal w = width(), h = height();
    const auto appearance = platform::effectiveAppearance(this);
    // On the vibrant dark appearance the colours are fixed whites: the fill at 45% alpha, the
    // highlight opaque.
    if (appearance.name() == platform::NSAppearanceNameVibrantDark) {
        fillColor_ = QColor::fromRgbF(1, 1, 1, 0.45f);
        highlightColor_ = QColor::fromRgbF(1, 1, 1, 1);
    } else {
        fillColor_ = appearance.secondaryLabelColor();
        highlightColor_ = appearance.labelColor();
    }
    leftHalfLayer_->setFrame(QRectF(0, 0, w / 2, h));
    rightHalfLayer_->setFrame(QRectF(w / 2, 0, w / 2, h));
    // While pressed both halves fill with the highlight colour.
    const QColor color = isDown() ? highlightColor_ : fillColor_;
    leftHalfLayer_->setFillColor(color);
    rightHalfLayer_->setFillColor(color);
    update();
}

void PlayButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // A scene gives the button its size after making it; until the button first shows,
    // that size is the one its shape is built for.
    if (!shown_) {
        const qreal w = width(), h = height();
        leftHalfLayer_->setFrame(QRectF(0, 0, w / 2, h));
        rightHalfLayer_->setFrame(QRectF(w / 2, 0, w / 2, h));
        leftHalfLayer_->setPath(leftHalfPath(buttonState_));
        rightHalfLayer_->setPath(rightHalfPath(buttonState_));
    }
    layout();
}

void PlayButton::showEvent(QShowEvent* event)
{
    shown_ = true;
    QAbstractButton::showEvent(event);
}

bool PlayButton::event(QEvent* event)
{
    // The base handles the event first, so that isDown already reflects the press or release when
    // layout reads it.
    const bool handled = QAbstractButton::event(event);
    // The highlight follows the press, so a press and a release are layout passes too.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusOut:
    case QEvent::PaletteChange:
        layout();
        break;
    default:
        if (event->type() == platform::appearanceChangeEventType())
            layout();
        break;
    }
    return handled;
}

void PlayButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Faded while there is nothing to play, as the other transport buttons are.
    if (!isEnabled())
        painter.setOpacity(0.4);
    for (const PlayButtonHalfLayer* layer : {leftHalfLayer_, rightHalfLayer_}) {
        painter.save();
        // Paths are in each layer's own coordinates; the painter moves to the layer's frame
        // origin, and save and restore undo the move before the next half.
        painter.translate(layer->frame().topLeft());
        painter.setBrush(layer->fillColor());
        painter.drawPolygon(layer->presentationPath());
        painter.restore();
    }
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 2));
        // Inset by a pixel so that the 2-pixel pen stays inside the button.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}
