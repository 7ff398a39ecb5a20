/*
 * Checks PlayButton, drawn as two half layers whose paths morph between a play triangle and two
 * pause bars. The tests check each half's frame and corner list for each size and state, the
 * animated morph with its duration, easing and interruption, the accessible name, and the colours
 * under each appearance and while pressed. They also check resizing and the faded drawing of a
 * disabled button. Most tests build the button from a rect with no parent. The colour and press
 * tests place it in a window with an appearance, so its colours come through that window.
 */
#include "documents/PlayButton.h"

#include "platform/ui/Appearance.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Compares corners in order, so a path with the right points in another order still fails.
void expectShape(const PlayButtonPath& path, const QList<QPointF>& corners)
{
    EXPECT_EQ(QList<QPointF>(path.begin(), path.end()), corners);
}

} // namespace

TEST(PlayButton, HalfPathsForBothStatesAndSizes)
{
    // Each half's path is in its own frame: the right half starts at x 0 although its frame starts
    // at size/2. So at size 40 the play triangle is a left trapezoid from (0,0)-(0,40) to
    // (20,10)-(20,30). The right half runs from (0,10)-(0,30) to the tip (20,20), given twice so
    // that both states have four corners. The pause bar is 10 wide at size 40 and 8 at size 30,
    // not 7.5.
    const struct {
        int size;
        PlayButtonState state;
        QList<QPointF> left, right;
    } cases[] = {
        {40, PlayButtonState::play, {{0, 0}, {0, 40}, {20, 30}, {20, 10}}, {{0, 10}, {0, 30}, {20, 20}, {20, 20}}},
        {40, PlayButtonState::pause, {{0, 0}, {0, 40}, {10, 40}, {10, 0}}, {{0, 0}, {0, 40}, {10, 40}, {10, 0}}},
        {30, PlayButtonState::play, {{0, 0}, {0, 30}, {15, 22.5}, {15, 7.5}}, {{0, 7.5}, {0, 22.5}, {15, 15}, {15, 15}}},
        {30, PlayButtonState::pause, {{0, 0}, {0, 30}, {8, 30}, {8, 0}}, {{0, 0}, {0, 30}, {8, 30}, {8, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " state " << int(c.state));
        PlayButton button(QRect(0, 0, c.size, c.size), nullptr);
        // Without animation the paths are set at once, so presentationPath already holds the final
        // shape.
        button.setButtonState(c.state, false);
        EXPECT_EQ(button.leftHalfLayer()->frame(), QRectF(0, 0, c.size / 2.0, c.size));
        EXPECT_EQ(button.rightHalfLayer()->frame(), QRectF(c.size / 2.0, 0, c.size / 2.0, c.size));
        expectShape(button.leftHalfLayer()->presentationPath(), c.left);
        expectShape(button.rightHalfLayer()->presentationPath(), c.right);
    }
}

TEST(PlayButton, StartsAsPlayAndIgnoresTheStateItHas)
{
    PlayButton button(QRect(0, 0, 40, 40), nullptr);
    EXPECT_EQ(button.buttonState(), PlayButtonState::play);
    // Raw value 1 reads as pause, and 2 is no state at all.
    EXPECT_EQ(playButtonStateFromRawValue(1), PlayButtonState::pause);
    EXPECT_EQ(playButtonStateFromRawValue(2), std::nullopt);
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_TRUE(button.allowsVibrancy());

    button.setButtonState(PlayButtonState::play, true);
    // Asking, with animation, for the state the button already has starts no morph.
    EXPECT_EQ(button.leftHalfLayer()->animation(PlayButtonHalfLayer::pathAnimationKey), nullptr);

    button.setButtonState(PlayButtonState::pause, true);
    QVariantAnimation* morph = button.leftHalfLayer()->animation(PlayButtonHalfLayer::pathAnimationKey);
    ASSERT_NE(morph, nullptr);
    button.setButtonState(PlayButtonState::pause, true);
    // A second request for pause while it morphs keeps the running animation rather than starting
    // another.
    EXPECT_EQ(button.leftHalfLayer()->animation(PlayButtonHalfLayer::pathAnimationKey), morph);
}

// A screen reader hears what a press will do, as the shape shows it.
TEST(PlayButton, ReadsAsWhatAPressDoes)
{
    PlayButton button(QRect(0, 0, 40, 40), nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Play"));
    button.setButtonState(PlayButtonState::pause, true);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Pause"));
    // The name follows the state whether or not the change is animated.
    button.setButtonState(PlayButtonState::play, false);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Play"));
}

TEST(PlayButton, MorphEasesOutAndHoldsItsEnd)
{
    PlayButton button(QRect(0, 0, 40, 40), nullptr);
    const PlayButtonPath play = button.leftHalfPath(PlayButtonState::play);
    const PlayButtonPath pause = button.leftHalfPath(PlayButtonState::pause);
    button.setButtonState(PlayButtonState::pause, true);
    PlayButtonHalfLayer* left = button.leftHalfLayer();
    QVariantAnimation* morph = left->animation(PlayButtonHalfLayer::pathAnimationKey);
    ASSERT_NE(morph, nullptr);
    // The morph takes 150 ms on the button's ease-out curve.
    EXPECT_EQ(morph->duration(), 150);
    EXPECT_EQ(morph->easingCurve(), PlayButton::easeOut());

    morph->setCurrentTime(0);
    // At time 0 the morph shows the old play shape, and at its end the new pause shape.
    EXPECT_EQ(left->presentationPath(), play);
    morph->setCurrentTime(150);
    EXPECT_EQ(left->presentationPath(), pause);
    // Reaching its duration stops the animation, yet it stays on the layer and keeps showing the
    // end shape.
    EXPECT_EQ(morph->state(), QAbstractAnimation::Stopped);
    // The half's own path stays; the finished morph shows the new shape.
    EXPECT_EQ(left->path(), play);
    EXPECT_EQ(left->presentationPath(), pause);

    // Without animation the morphs go and the paths are set.
    button.setButtonState(PlayButtonState::play, false);
    EXPECT_EQ(left->animation(PlayButtonHalfLayer::pathAnimationKey), nullptr);
    EXPECT_EQ(left->path(), play);
    EXPECT_EQ(left->presentationPath(), play);
}

TEST(PlayButton, AMorphInterruptedHalfWayStartsTheNextFromTheShapeShown)
{
    PlayButton button(QRect(0, 0, 40, 40), nullptr);
    PlayButtonHalfLayer* right = button.rightHalfLayer();
    button.setButtonState(PlayButtonState::pause, true);
    // At 75 ms, half the morph's time, the right half is caught midway through its move to the
    // bar.
    right->animation(PlayButtonHalfLayer::pathAnimationKey)->setCurrentTime(75);
    const PlayButtonPath halfWay = right->presentationPath();

    // The right half's tip (20, 20) on its way to the bar's corner (10, 40).
    const qreal eased = PlayButton::easeOut().valueForProgress(0.5);
    // An ease-out curve is past the linear midpoint at half time. The tip's x is 20 − 10·eased and
    // its y is 20 + 20·eased, both beyond (15, 30).
    EXPECT_GT(eased, 0.5);
    EXPECT_NEAR(halfWay[2].x(), 20 + (10 - 20) * eased, 1e-9);
    EXPECT_NEAR(halfWay[2].y(), 20 + (40 - 20) * eased, 1e-9);

    button.setButtonState(PlayButtonState::play, true);
    QVariantAnimation* back = right->animation(PlayButtonHalfLayer::pathAnimationKey);
    ASSERT_NE(back, nullptr);
    back->setCurrentTime(0);
    // The reverse morph starts from the interrupted shape rather than jumping to pause first, and
    // ends at the right half's play path.
    EXPECT_EQ(right->presentationPath(), halfWay);
    back->setCurrentTime(150);
    EXPECT_EQ(right->presentationPath(), button.rightHalfPath(PlayButtonState::play));
}

TEST(PlayButton, ColoursFollowTheAppearanceAndTheHighlight)
{
    // Vibrant dark uses fixed white: 45% alpha for the fill and opaque while pressed. Every other
    // appearance takes the secondary label colour for the fill and the label colour for the
    // highlight.
    const struct {
        QString appearance;
        QColor fill, highlight;
    } cases[] = {
        {platform::NSAppearanceNameVibrantDark, QColor::fromRgbF(1, 1, 1, 0.45f), QColor::fromRgbF(1, 1, 1, 1)},
        {platform::NSAppearanceNameVibrantLight, platform::Appearance::named(platform::NSAppearanceNameVibrantLight)->secondaryLabelColor(),
         platform::Appearance::named(platform::NSAppearanceNameVibrantLight)->labelColor()},
        {platform::NSAppearanceNameDarkAqua, platform::Appearance::darkAqua().secondaryLabelColor(),
         platform::Appearance::darkAqua().labelColor()},
        {platform::NSAppearanceNameAqua, platform::Appearance::aqua().secondaryLabelColor(),
         platform::Appearance::aqua().labelColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appearance.toStdString());
        QWidget window;
        platform::setAppearance(&window, c.appearance);
        PlayButton* button = new PlayButton(QRect(0, 0, 40, 40), &window);
        // layout() is called after each change of appearance or press, and the colours are read
        // after it.
        button->layout();
        EXPECT_EQ(button->leftHalfLayer()->fillColor(), c.fill);
        button->setDown(true);
        button->layout();
        EXPECT_EQ(button->leftHalfLayer()->fillColor(), c.highlight);
        EXPECT_EQ(button->rightHalfLayer()->fillColor(), c.highlight);
        button->setDown(false);
        button->layout();
        EXPECT_EQ(button->rightHalfLayer()->fillColor(), c.fill);
    }

    // A change of the window's appearance reaches the button at once.
    QWidget window;
    auto* button = new PlayButton(QRect(0, 0, 40, 40), &window);
    platform::setAppearance(&window, platform::NSAppearanceNameVibrantDark);
    // No layout() call here: setting the window's appearance after the button exists updates the
    // fill by itself.
    EXPECT_EQ(button->leftHalfLayer()->fillColor(), QColor::fromRgbF(1, 1, 1, 0.45f));
}

TEST(PlayButton, PressingHighlightsTheShape)
{
    QWidget window;
    platform::setAppearance(&window, platform::NSAppearanceNameVibrantDark);
    auto* button = new PlayButton(QRect(10, 10, 40, 40), &window);
    window.resize(100, 100);
    // The window is shown so that QTest's mouse events reach the button. (20, 20) is in button
    // coordinates, inside its 40×40 rect.
    window.show();
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(button->leftHalfLayer()->fillColor(), QColor::fromRgbF(1, 1, 1, 1));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(button->leftHalfLayer()->fillColor(), QColor::fromRgbF(1, 1, 1, 0.45f));
    // One press and release inside the button emits a single click.
    EXPECT_EQ(clicks, 1);
}

TEST(PlayButton, ResizingMovesTheFramesButKeepsThePaths)
{
    QWidget window;
    // A scene makes the button first and sizes it after: the shape is built for that size.
    auto* button = new PlayButton(&window);
    // The first geometry builds the shape, here for size 40.
    button->setGeometry(0, 0, 40, 40);
    window.show();
    const PlayButtonPath before = button->leftHalfLayer()->path();
    expectShape(before, {{0, 0}, {0, 40}, {20, 30}, {20, 10}});

    button->resize(60, 60);
    EXPECT_EQ(button->leftHalfLayer()->frame(), QRectF(0, 0, 30, 60));
    EXPECT_EQ(button->rightHalfLayer()->frame(), QRectF(30, 0, 30, 60));
    // Growing to 60 widens each frame to 30 but leaves the path built for 40.
    EXPECT_EQ(button->leftHalfLayer()->path(), before);

    button->setButtonState(PlayButtonState::pause, false);
    // The next state change builds the path for the current size: bars 15 wide and 60 tall.
    expectShape(button->leftHalfLayer()->path(), {{0, 0}, {0, 60}, {15, 60}, {15, 0}});
}

TEST(PlayButton, ADisabledButtonIsDrawnFaded)
{
    PlayButton button(QRect(0, 0, 40, 40), nullptr);
    // A translucent background leaves only the shape with any alpha in the grabbed image.
    button.setAttribute(Qt::WA_TranslucentBackground);
    const auto strongestAlpha = [&] {
        const QImage image = button.grab().toImage();
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        return strongest;
    };
    const int enabled = strongestAlpha();
    button.setEnabled(false);
    // Disabling must bring the strongest alpha below 60% of its enabled value.
    EXPECT_LT(strongestAlpha(), enabled * 0.6);
}
