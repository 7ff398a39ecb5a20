#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPolygonF>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <optional>

enum class PlayButtonState : int {
    play = 0,  // triangle pointing right
    pause = 1, // two vertical bars
};

std::optional<PlayButtonState> playButtonStateFromRawValue(int rawValue);

// A half's outline: a move, three lines and a close. A polygon keeps a point given twice,
// so every shape has the same four points and one morphs point by point into another.
using PlayButtonPath = QPolygonF;

// One filled half of the play button: a frame in the button, a path in the half's own
// coordinates, and the path animations that may be running on it. What is shown is the
// running or finished animation's path, else the half's own path.
class PlayButtonHalfLayer : public QObject {
    Q_OBJECT
public:
    static inline const QString pathAnimationKey = QStringLiteral("kPathAnimation");

    using QObject::QObject;

    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame) { frame_ = frame; }
    // The half's bounds: its frame at the origin.
    QRectF bounds() const { return {QPointF(0, 0), frame_.size()}; }
    PlayButtonPath path() const { return path_; }
    void setPath(const PlayButtonPath& path);
    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color) { fillColor_ = color; }

    // The path on screen at this moment.
    PlayButtonPath presentationPath() const;

    // Morphs from one path to another; a finished morph keeps showing its end. An animation
    // already under the key is replaced.
    void addPathAnimation(const PlayButtonPath& from, const PlayButtonPath& to, int durationMs, const QEasingCurve& easing,
                          const QString& key);
    QVariantAnimation* animation(const QString& key) const;
    void removeAllAnimations();

signals:
    // Whenever what is shown may have changed.
    void changed();

private:
    void dropAnimation();

    QRectF frame_;
    PlayButtonPath path_;
    QColor fillColor_;
    QString animationKey_;
    QPointer<QVariantAnimation> animation_;
    PlayButtonPath from_, to_;
};

// The window's play/pause button: no bezel and no image, two filled halves that together
// show a triangle (play) or two bars (pause) and morph into each other.
class PlayButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int morphDurationMs = 150;

    // The form that scenes use.
    explicit PlayButton(QWidget* parent = nullptr);
    PlayButton(const QRect& frame, QWidget* parent);

    bool allowsVibrancy() const { return true; }

    PlayButtonState buttonState() const { return buttonState_; }
    void setButtonState(PlayButtonState state, bool animated);

    PlayButtonHalfLayer* leftHalfLayer() const { return leftHalfLayer_; }
    PlayButtonHalfLayer* rightHalfLayer() const { return rightHalfLayer_; }
    QColor fillColor() const { return fillColor_; }
    QColor highlightColor() const { return highlightColor_; }

    // Paths in the coordinates of each half, built for the half's bounds at this moment.
    PlayButtonPath leftHalfPath(PlayButtonState state) const;
    PlayButtonPath rightHalfPath(PlayButtonState state) const;

    // Colours for the appearance and the highlight, and the halves' frames.
    void layout();

    QSize sizeHint() const override { return {40, 40}; }

    // The ease-out timing of the morph.
    static QEasingCurve easeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setupLayers();
    void nameForState();

    PlayButtonState buttonState_ = PlayButtonState::play;
    PlayButtonHalfLayer* leftHalfLayer_;
    PlayButtonHalfLayer* rightHalfLayer_;
    QColor fillColor_;
    QColor highlightColor_;
    bool shown_ = false;
};
