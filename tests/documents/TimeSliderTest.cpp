/*
 * Drives a TimeSlider with mouse, keys, touch and the accessibility interface, and checks the two
 * notices it posts around each user move: pressed with the slider as object when the move starts,
 * released with its cell as object when it ends, the cell already holding the final value.
 * Listener observes both notices on the default centre and records each as it arrives, and Fixture
 * supplies a slider 300 wide with a maximum of 200 inside its own shown window. The last two tests
 * measure where the cell puts the knob inside the style's handle rectangle and how it paints it in
 * each appearance.
 */
#include "documents/TimeSlider.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Appearance.h"
#include "tests/support/RecordingPaintDevice.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

using platform::NotificationCenter;

namespace {

// One notice as received; cellValue is read inside the observer, so a test can tell whether the
// value was already final when the release arrived.
struct Heard {
    QString name;
    const void* object;
    double cellValue;
};

// Records both notices with their objects, and the cell's value when each arrives.
class Listener {
public:
    // Observes both notice names with no object filter, so notices from any slider are recorded;
    // the handles are kept so the destructor can remove the observers before the lambda's captured
    // this goes away.
    explicit Listener(TimeSlider* slider) : slider_(slider)
    {
        for (const QString& name : {TimeSliderNotifications::pressed, TimeSliderNotifications::released})
            handles_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const platform::Notification& n) {
                heard.push_back({n.name, n.sender(), slider_->cell()->doubleValue()});
            }));
    }
    ~Listener()
    {
        for (auto handle : handles_)
            NotificationCenter::defaultCenter().removeObserver(handle);
    }
    // Any notice other than pressed is reported as "released", which is enough because only those
    // two names are observed.
    QStringList names() const
    {
        QStringList result;
        for (const Heard& h : heard)
            result.append(h.name == TimeSliderNotifications::pressed ? "pressed" : "released");
        return result;
    }
    std::vector<Heard> heard;

private:
    TimeSlider* slider_;
    std::vector<NotificationCenter::Handle> handles_;
};

// sendEvent delivers at once, so the slider has handled the event and posted any notice by the
// time this returns.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void sendKey(QWidget* widget, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(widget, &event);
}

// The slider's frame starts at (10, 10) in the window, but events are sent in the slider's own
// coordinates: x 150 is the middle of its 300 width, about value 100 of the maximum 200.
struct Fixture {
    Fixture()
    {
        slider = new TimeSlider(QRect(10, 10, 300, 24), &window);
        slider->setMaxValue(200);
        window.resize(320, 44);
        window.show();
    }
    QWidget window;
    TimeSlider* slider;
};

} // namespace

TEST(TimeSlider, AClickPostsPressedThenOneReleasedWithTheirObjects)
{
    Fixture f;
    Listener listener(f.slider);
    // Observers that filter on this slider and on its cell hear one each; another
    // window's slider is not heard.
    Fixture other;
    // mine counts the filtered observers on this slider and its cell; theirs counts one filtered
    // on the other fixture's cell, which must stay at zero.
    int mine = 0, theirs = 0;
    auto& center = NotificationCenter::defaultCenter();
    platform::NotificationObservation pressed(
        center, center.addObserver(TimeSliderNotifications::pressed, [&](const auto&) { ++mine; }, f.slider));
    platform::NotificationObservation released(
        center, center.addObserver(TimeSliderNotifications::released, [&](const auto&) { ++mine; }, f.slider->cell()));
    platform::NotificationObservation otherReleased(
        center, center.addObserver(TimeSliderNotifications::released, [&](const auto&) { ++theirs; }, other.slider->cell()));
    // mouseClick sends a press and a release at the same point, so one click must post exactly one
    // of each.
    QTest::mouseClick(f.slider, Qt::LeftButton, {}, QPoint(150, 12));
    ASSERT_EQ(listener.names(), QStringList({"pressed", "released"}));
    EXPECT_EQ(listener.heard[0].object, static_cast<const QObject*>(f.slider));
    EXPECT_EQ(listener.heard[1].object, static_cast<const QObject*>(f.slider->cell()));
    EXPECT_EQ(f.slider->cell()->controlView(), f.slider);
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(theirs, 0);
    // The knob jumps to the click, as on the desktop's sliders.
    EXPECT_NEAR(f.slider->doubleValue(), 100, 2);
}

TEST(TimeSlider, ADragPostsOnePressAndOneReleaseWithTheFinalValue)
{
    Fixture f;
    Listener listener(f.slider);
    int moves = 0;
    QObject::connect(f.slider, &platform::ValueSlider::userValueChanged, [&] { ++moves; });
    // Press at 20, then eight moves from 30 to 240 with the left button held; no release is posted
    // until the button goes up.
    sendMouse(f.slider, QEvent::MouseButtonPress, {20, 12}, Qt::LeftButton, Qt::LeftButton);
    for (int x = 30; x <= 240; x += 30)
        sendMouse(f.slider, QEvent::MouseMove, {x, 12}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(listener.names(), QStringList({"pressed"}));
    sendMouse(f.slider, QEvent::MouseButtonRelease, {240, 12}, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(listener.names(), QStringList({"pressed", "released"}));
    EXPECT_GT(moves, 3);
    // A straight share of the width would give 240 / 300 × 200 = 160; the bound of 140 is looser.
    EXPECT_GT(f.slider->doubleValue(), 140);
    // The release carries the value of the last move, not a stale one.
    EXPECT_EQ(listener.heard[1].cellValue, f.slider->doubleValue());
}

TEST(TimeSlider, OtherButtonsAndTrackingCutShortPostNoRelease)
{
    Fixture f;
    Listener listener(f.slider);
    // A right click neither starts tracking nor posts anything.
    QTest::mouseClick(f.slider, Qt::RightButton, {}, QPoint(150, 12));
    EXPECT_TRUE(listener.names().isEmpty());

    // Tracking that ends without the mouse going up leaves the release unposted.
    sendMouse(f.slider, QEvent::MouseButtonPress, {20, 12}, Qt::LeftButton, Qt::LeftButton);
    // Disabling the slider while the left button is down ends the tracking, so the later release
    // finds nothing to finish.
    f.slider->setEnabled(false);
    f.slider->setEnabled(true);
    sendMouse(f.slider, QEvent::MouseButtonRelease, {20, 12}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(listener.names(), QStringList({"pressed"}));
    // The press left by the cut-short tracking is not left hanging.
    EXPECT_FALSE(f.slider->isSliderDown());
}

TEST(TimeSlider, KeysCountAsPressAndRelease)
{
    Fixture f;
    f.slider->setDoubleValue(100);
    Listener listener(f.slider);
    // The first press of a movement key counts as the press.
    sendKey(f.slider, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(listener.names(), QStringList({"pressed"}));
    // A held key repeats without new notices.
    for (int i = 0; i < 3; ++i) {
        // Auto-repeat comes as release and press pairs marked autoRepeat; these must neither
        // release nor press again.
        sendKey(f.slider, QEvent::KeyRelease, Qt::Key_Right, true);
        sendKey(f.slider, QEvent::KeyPress, Qt::Key_Right, true);
    }
    EXPECT_EQ(listener.names(), QStringList({"pressed"}));
    sendKey(f.slider, QEvent::KeyRelease, Qt::Key_Right);
    ASSERT_EQ(listener.names(), QStringList({"pressed", "released"}));
    EXPECT_EQ(listener.heard[1].object, static_cast<const QObject*>(f.slider->cell()));
    // 100 + 4 × 2: the first press and the three repeated presses each move one step of 2.
    EXPECT_NEAR(f.slider->doubleValue(), 108, 1e-9);
    EXPECT_EQ(listener.heard[1].cellValue, f.slider->doubleValue());

    // Keys that do not move the slider post nothing.
    sendKey(f.slider, QEvent::KeyPress, Qt::Key_A);
    // A key that moves nothing must not start a press, so no notice is posted either way.
    sendKey(f.slider, QEvent::KeyRelease, Qt::Key_A);
    EXPECT_EQ(listener.heard.size(), 2u);

    // A key still held when focus leaves ends the move there.
    sendKey(f.slider, QEvent::KeyPress, Qt::Key_Home);
    // Home moves to 0 and presses; losing focus with the key still down stands in for its release.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.slider, &focusOut);
    EXPECT_EQ(listener.names(), QStringList({"pressed", "released", "pressed", "released"}));
    EXPECT_EQ(f.slider->doubleValue(), 0);
}

// A screen reader hears the position in seconds and as the window writes it, not the
// slider's steps; setting it there is a key press and release: pause, then seek.
TEST(TimeSlider, ReadsAndMovesAsAScreenReaderSeesIt)
{
    Fixture f;
    // 75.4 s reads back unrounded as the value but as "01:15" in the text, the seconds dropped as
    // formattedTime does.
    f.slider->setDoubleValue(75.4);
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(f.slider);
    ASSERT_TRUE(slider && slider->valueInterface());
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    QAccessibleValueInterface* value = slider->valueInterface();
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 75.4);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 200);
    // The step a screen reader uses is 2, the same step the arrow keys take.
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 2);
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("01:15"));

    Listener listener(f.slider);
    std::vector<double> moves;
    QObject::connect(f.slider, &platform::ValueSlider::userValueChanged, [&](double v) { moves.push_back(v); });
    // One set from the accessibility side is a whole move: pressed, released with 150 in the cell,
    // and one userValueChanged carrying 150.
    value->setCurrentValue(150.0);
    ASSERT_EQ(listener.names(), QStringList({"pressed", "released"}));
    EXPECT_EQ(listener.heard[1].cellValue, 150);
    EXPECT_EQ(moves, std::vector<double>({150}));
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("02:30"));
    // A value past the maximum is clamped to 200.
    value->setCurrentValue(1e9);
    EXPECT_EQ(f.slider->doubleValue(), 200);
}

TEST(TimeSlider, TouchesBeginAndEnd)
{
    Fixture f;
    Listener listener(f.slider);
    // The unique_ptr owns the test touch device for the length of the test.
    std::unique_ptr<QPointingDevice> touchscreen(QTest::createTouchDevice());
    QPointingDevice* device = touchscreen.get();
    // Touch events go to the window, so the slider-local point is mapped into window coordinates;
    // a touch at x 50 starts the move.
    QTest::touchEvent(&f.window, device).press(0, f.slider->mapTo(&f.window, QPoint(50, 12)));
    EXPECT_EQ(listener.names(), QStringList({"pressed"}));
    EXPECT_EQ(listener.heard[0].object, static_cast<const QObject*>(f.slider));
    QTest::touchEvent(&f.window, device).move(0, f.slider->mapTo(&f.window, QPoint(250, 12)));
    QTest::touchEvent(&f.window, device).release(0, f.slider->mapTo(&f.window, QPoint(250, 12)));
    ASSERT_EQ(listener.names(), QStringList({"pressed", "released"}));
    EXPECT_EQ(listener.heard[1].object, static_cast<const QObject*>(f.slider->cell()));
    // Moved to x 250 of 300 before lifting, so the value lands well past 150 of 200.
    EXPECT_GT(f.slider->doubleValue(), 150);
}

TEST(TimeSliderCell, KnobRectangleInsideTheStyleKnob)
{
    Fixture f;
    // The style's handle box: 21 square at x 10. The drawn knob is 3 wide and 15 high, inset 3 at
    // each side, so its left edge travels from 13 (value 0) to 25 (maximum), 12 points in all.
    const QRectF k(10, 0, 21, 21);
    const struct {
        double value, max;
        QRectF knob;
    } cases[] = {
        {0, 200, {13, 3, 3, 15}},     // 3 points inside the left side
        {200, 200, {25, 3, 3, 15}},   // right edge 3 points inside the right side
        {100, 200, {19, 3, 3, 15}},
        {50, 200, {16, 3, 3, 15}},    // 13 + 12 / 4
        {0, 0, {13, 3, 3, 15}},       // no track: at the start
    };
    // Example: value 50 of 200 is a quarter of the travel, 13 + 12 / 4 = 16; a maximum of 0 leaves
    // no travel and keeps the knob at 13.
    for (const auto& c : cases) {
        f.slider->setMaxValue(c.max);
        f.slider->setDoubleValue(c.value);
        EXPECT_EQ(f.slider->cell()->knobRect(k), c.knob) << c.value << "/" << c.max;
    }
    // Edges move to the nearest pixel: a knob box 20 high centres at 10, so 2.5 .. 17.5.
    f.slider->setMaxValue(200);
    f.slider->setDoubleValue(0);
    // The x of 10.2 puts the left edge at 13.2, which rounds to 13; the 15-high knob centred in a
    // box 20 high spans 2.5 to 17.5 and its top rounds to 3.
    EXPECT_EQ(f.slider->cell()->knobRect(QRectF(10.2, 0, 21, 20)), QRectF(13, 3, 3, 15));
    // With 2.0 as the second argument the half-point edge 2.5 is kept instead of rounded.
    EXPECT_EQ(f.slider->cell()->knobRect(QRectF(10, 0, 21, 20), 2.0), QRectF(13, 2.5, 3, 15));
}

TEST(TimeSliderCell, DrawsAThinRoundedKnobInTheSecondaryLabelColour)
{
    // Same check in each appearance; each iteration builds its own fixture so one appearance
    // cannot leak into the next.
    for (const QString& name : {platform::NSAppearanceNameAqua, platform::NSAppearanceNameDarkAqua,
                                platform::NSAppearanceNameVibrantDark}) {
        SCOPED_TRACE(name.toStdString());
        Fixture f;
        platform::setAppearance(&f.window, name);
        f.slider->setDoubleValue(200);
        testing_support::RecordingPaintDevice device(f.slider->size());
        f.slider->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor expected = platform::Appearance::named(name)->secondaryLabelColor();
        QList<testing_support::RecordedDrawing> knobs;
        // The knob is found as the one fill in the appearance's secondary label colour; any other
        // fill in that colour would make the count differ from 1.
        for (const auto& fill : device.fills())
            if (fill.brush.color() == expected)
                knobs.append(fill);
        ASSERT_EQ(knobs.size(), 1);
        const QRectF drawn = knobs[0].path.boundingRect();
        EXPECT_EQ(drawn.size(), QSizeF(3, 15));
        // Rounded: curves, not just the four corners.
        EXPECT_GT(knobs[0].path.elementCount(), 5);

        // Rebuilds the style option from the slider's own range and position to ask the style
        // where it would put its handle.
        QStyleOptionSlider option;
        option.initFrom(f.slider);
        option.orientation = Qt::Horizontal;
        option.minimum = f.slider->minimum();
        option.maximum = f.slider->maximum();
        option.sliderPosition = option.sliderValue = f.slider->value();
        const QRect k = f.slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, f.slider);
        // QRect::right() is one less than x + width, hence the + 1: the drawn knob's right edge
        // sits 3 inside the style handle's right edge.
        EXPECT_EQ(drawn.right(), k.right() + 1 - 3);
    }
}
