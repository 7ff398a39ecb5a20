#pragma once

#include <QSlider>

namespace platform {

// A slider over real values between minValue and maxValue. Values set by code are kept
// exactly; the user moves in steps of a ten-thousandth of the range (arrow keys one
// hundredth, page keys one tenth). The wheel is left to the enclosing view, so scrolling
// past a slider never moves it.
class ValueSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue NOTIFY doubleValueChanged)
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)

public:
    static constexpr int steps = 10000;

    explicit ValueSlider(QWidget* parent = nullptr);
    explicit ValueSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    double doubleValue() const { return value_; }
    // Clamped into the range; a value that is not a number becomes the minimum.
    void setDoubleValue(double value);
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double value);
    void setMaxValue(double value);
    // Moves to a step (0 to `steps`) as one press of the keyboard would: what an assistive
    // technology's setting of the value does.
    virtual void moveAsUser(int position) { setValue(position); }

signals:
    // Every change, by code or by the user.
    void doubleValueChanged(double value);
    // Only the user's moves (mouse, keyboard, touch): the slider's action.
    void userValueChanged(double value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    // Moves the knob to a point of the widget as a click on the bar would.
    void setValueFromPosition(const QPointF& position);

private:
    void init();
    void syncPosition();
    void positionChanged(int position);

    double min_ = 0;
    double max_ = 1;
    double value_ = 0;
    bool syncing_ = false;
};

} // namespace platform
