#pragma once

#include "platform/ui/ValueSlider.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

class QPainter;
class TimeSlider;

struct TimeSliderNotifications {
    // Object: the TimeSlider; at a mouse or key press and when touches begin.
    static inline const QString pressed = QStringLiteral("TimeSliderPressedNotification");
    // Object: the slider's TimeSliderCell; when tracking ends with the mouse (or key) up and
    // when touches end. The value is final by then.
    static inline const QString released = QStringLiteral("TimeSliderReleasedNotification");
};

// The time slider's tracking and knob drawing. Made only by its TimeSlider, which owns it.
class TimeSliderCell : public QObject {
    Q_OBJECT
public:
    TimeSlider* controlView() const;
    double doubleValue() const;
    double maxValue() const;

    // Tracking always starts, whatever the slider would answer.
    bool startTracking(const QPointF& startPoint, QWidget* controlView);
    // Posts the release only when the mouse went up.
    void stopTracking(const QPointF& lastPoint, const QPointF& stopPoint, QWidget* controlView, bool mouseIsUp);

    // The thin rounded bar drawn for the knob rectangle k that the style computed: 3 by 15
    // points, moving across k less 3 points at each side, its edges on whole device pixels.
    QRectF knobRect(const QRectF& k, qreal devicePixelRatio = 1.0) const;
    void drawKnob(QPainter* painter, const QRectF& k);

private:
    friend class TimeSlider;
    explicit TimeSliderCell(TimeSlider* slider);
    TimeSlider* slider_;
};

// The player window's time slider; its range is the track's duration in seconds.
class TimeSlider : public platform::ValueSlider {
    Q_OBJECT
public:
    // The form that scenes use.
    explicit TimeSlider(QWidget* parent = nullptr);
    TimeSlider(const QRect& frame, QWidget* parent);

    TimeSliderCell* cell() const { return cell_; }
    // As a key press and its release: the player pauses, and seeks once the value is set.
    void moveAsUser(int position) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void init();
    void drawBar(QPainter* painter, const QRect& k);
    void postPressed();
    // Tracking ended without the mouse going up: nothing is posted.
    void abandonMouseTracking();
    void endKeyTracking();

    TimeSliderCell* cell_;
    bool mouseTracking_ = false;
    QPointF lastMousePoint_;
    QSet<int> heldKeys_;
};
