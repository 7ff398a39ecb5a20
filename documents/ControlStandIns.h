/*
 * Supplies the player window with a horizontal time slider and a play button built on plain Qt
 * widgets. The slider holds a double value between 0 and a maximum and maps it onto 10000 integer
 * steps. User drags post pressed and released notifications through the default notification
 * center and emit userValueChanged, while setDoubleValue moves the handle silently. The cell only
 * forwards the slider's value, so it can serve as the released notification's object. The button
 * keeps a play or pause state and shows the matching glyph.
 */
#pragma once

// Plain stand-ins for the player window's own time slider and play button, with the
// calls the window makes of them. They go once those controls exist.

#include "platform/foundation/NotificationCenter.h"

#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <QSlider>

struct TimeSliderNotifications {
    static inline const QString pressed = QStringLiteral("TimeSliderPressedNotification");
    static inline const QString released = QStringLiteral("TimeSliderReleasedNotification");
};

class StandInTimeSlider;

class StandInTimeSliderCell : public QObject {
    Q_OBJECT
public:
    explicit StandInTimeSliderCell(StandInTimeSlider* slider);
    double doubleValue() const;

private:
    StandInTimeSlider* slider_;
};

class StandInTimeSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int steps = 10000;
    explicit StandInTimeSlider(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent), cell_(new StandInTimeSliderCell(this))
    {
        setRange(0, steps);
        connect(this, &QSlider::sliderPressed, this,
                [this] { platform::NotificationCenter::defaultCenter().post(TimeSliderNotifications::pressed, this); });
        connect(this, &QSlider::sliderReleased, this, [this] {
            platform::NotificationCenter::defaultCenter().post(TimeSliderNotifications::released, cell_);
        });
        connect(this, &QSlider::actionTriggered, this, [this] {
            // Turns the integer handle position back into time, e.g. a maximum of 200 s at
            // position 2500 gives 200 * 2500 / 10000 = 50 s.
            value_ = max_ * sliderPosition() / steps;
            emit userValueChanged(value_);
        });
    }
    StandInTimeSliderCell* cell() const { return cell_; }
    double doubleValue() const { return value_; }
    void setDoubleValue(double value)
    {
        // Non-finite input becomes 0 and anything else is clamped to [0, max], e.g. a maximum of
        // 200 and a value of 50 put the handle at step 2500; the blocker keeps programmatic moves
        // from emitting the slider's signals.
        value_ = std::isfinite(value) ? std::clamp(value, 0.0, max_) : 0.0;
        const QSignalBlocker block(this);
        setValue(max_ > 0 ? int(value_ / max_ * steps) : 0);
    }
    double maxValue() const { return max_; }
    void setMaxValue(double value)
    {
        // A non-finite or non-positive maximum becomes 0, after which every value clamps to 0; the
        // current value is re-applied so it fits the new range.
        max_ = std::isfinite(value) && value > 0 ? value : 0;
        setDoubleValue(value_);
    }

signals:
    void userValueChanged(double value);

private:
    StandInTimeSliderCell* cell_;
    double max_ = 1;
    double value_ = 0;
};

inline StandInTimeSliderCell::StandInTimeSliderCell(StandInTimeSlider* slider) : QObject(slider), slider_(slider) {}
inline double StandInTimeSliderCell::doubleValue() const { return slider_->doubleValue(); }

enum class PlayButtonState : int { play = 0, pause = 1 };

class StandInPlayButton : public QPushButton {
    Q_OBJECT
public:
    explicit StandInPlayButton(QWidget* parent = nullptr) : QPushButton(parent) { setButtonState(PlayButtonState::play, false); }
    PlayButtonState buttonState() const { return state_; }
    // The second argument is ignored; only the state and the button text change.
    void setButtonState(PlayButtonState state, bool)
    {
        state_ = state;
        setText(state == PlayButtonState::play ? QStringLiteral("▶") : QStringLiteral("❚❚"));
    }

private:
    PlayButtonState state_ = PlayButtonState::play;
};
