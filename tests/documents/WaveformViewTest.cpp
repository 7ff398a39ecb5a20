#include "documents/WaveformView.h"

#include "tests/support/RecordingPaintDevice.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

using testing_support::RecordedDrawing;
using testing_support::RecordingPaintDevice;

namespace {

QList<RecordedDrawing> curvesOf(WaveformView& view)
{
    RecordingPaintDevice device(view.size());
    view.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.strokes();
}

// Heights measured from the bottom edge, as the curves are computed.
double rise(const WaveformView& view, const QPointF& point)
{
    return view.height() - point.y();
}

// The expected height at the middle of a 200 by 100 view for one amplitude factor.
double middleHeight(double factor, double phase = 0)
{
    const auto argument = static_cast<float>(100.0 / 200.0 * 2 * std::numbers::pi * 1.25 + phase);
    return 50 + static_cast<double>(std::sin(argument)) * 46 * factor;
}

// A window's palette in the dark or the light look.
QPalette looking(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(31, 31, 36) : QColor(Qt::white));
    return palette;
}

} // namespace

TEST(WaveformView, InitialPictureOfA200By100View)
{
    WaveformView view(QRect(0, 0, 200, 100), nullptr);
    view.setPalette(looking(true));
    const QList<RecordedDrawing> curves = curvesOf(view);
    ASSERT_EQ(curves.size(), 6);

    const double factors[] = {0.3, 0.21, 0.12, 0.03, -0.06, -0.15};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const QList<QPointF> points = curves[i].points();
        ASSERT_EQ(points.size(), 41);
        for (int p = 0; p < 41; ++p)
            EXPECT_DOUBLE_EQ(points[p].x(), 5.0 * p);
        EXPECT_DOUBLE_EQ(rise(view, points.first()), 50);
        EXPECT_NEAR(rise(view, points.last()), 50, 1e-9);
        EXPECT_NEAR(rise(view, points[20]), middleHeight(factors[i]), 1e-9);
        EXPECT_DOUBLE_EQ(curves[i].pen.widthF(), i == 0 ? 3.0 : 1.0);
        EXPECT_EQ(curves[i].pen.color(), QColor::fromRgbF(1, 1, 1, 0.15f));
        EXPECT_EQ(curves[i].path.elementAt(0).type, QPainterPath::MoveToElement);
    }
    EXPECT_NEAR(rise(view, curves[0].points()[20]), 40.24, 0.005);
    // The parabola: a quarter of the way in, the swell is three quarters of its peak.
    const double quarter = rise(view, curves[0].points()[10]) - 50;
    const auto argument = static_cast<float>(50.0 / 200.0 * 2 * std::numbers::pi * 1.25);
    EXPECT_NEAR(quarter, 0.75 * 46 * 0.3 * static_cast<double>(std::sin(argument)), 1e-9);
}

// The faint white of a dark window would not show on a light one: there the curves are the
// same faint black, until a colour is set, which holds in every look.
TEST(WaveformView, CurvesShowInEveryLook)
{
    struct Case {
        bool dark;
        std::optional<QColor> set;
        QColor stroked;
    };
    const QColor red = QColor::fromRgbF(1, 0, 0, 0.5f);
    const Case cases[] = {
        {true, std::nullopt, QColor::fromRgbF(1, 1, 1, 0.15f)},
        {false, std::nullopt, QColor::fromRgbF(0, 0, 0, 0.15f)},
        {false, red, red},
        {true, red, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dark ? "dark" : "light") + (c.set ? " set" : ""));
        WaveformView view(QRect(0, 0, 200, 100), nullptr);
        view.setPalette(looking(c.dark));
        if (c.set)
            view.setWaveColor(*c.set);
        const QList<RecordedDrawing> curves = curvesOf(view);
        ASSERT_EQ(curves.size(), 6);
        for (const auto& curve : curves)
            EXPECT_EQ(curve.pen.color(), c.stroked);
    }
}

TEST(WaveformView, LevelsSetTheAmplitudeAndMoveThePhase)
{
    WaveformView view(QRect(0, 0, 200, 100), nullptr);
    EXPECT_DOUBLE_EQ(view.amplitude(), 0.3);
    const struct {
        double level;
        double amplitude;
    } cases[] = {{0.005, 0.01}, {0.8, 0.8}, {std::numeric_limits<double>::quiet_NaN(), 0.01}, {0.01, 0.01}, {-1, 0.01}};
    for (const auto& c : cases) {
        view.updateWithLevel(c.level);
        EXPECT_DOUBLE_EQ(view.amplitude(), c.amplitude) << c.level;
    }

    WaveformView moved(QRect(0, 0, 200, 100), nullptr);
    moved.updateWithLevel(0.3);
    EXPECT_NEAR(rise(moved, curvesOf(moved)[0].points()[20]), middleHeight(0.3, -0.15), 1e-9);
    moved.updateWithLevel(0.3);
    EXPECT_NEAR(rise(moved, curvesOf(moved)[0].points()[20]), middleHeight(0.3, -0.30), 1e-9);
}

TEST(WaveformView, NumberOfWavesAndDensity)
{
    const struct {
        const char* name;
        int numberOfWaves;
        double density;
        QList<double> factors; // of the amplitude, one per curve drawn
    } cases[] = {
        {"one more wave", 1, 5, {1.0, -0.5}},
        {"no further waves: one full curve", 0, 5, {1.0}},
        {"negative: no curves", -1, 5, {}},
        {"density 0: no curves", 5, 0, {}},
        {"negative density: no curves", 5, -5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaveformView view(QRect(0, 0, 200, 100), nullptr);
        view.setNumberOfWaves(c.numberOfWaves);
        view.setDensity(c.density);
        const QList<RecordedDrawing> curves = curvesOf(view);
        ASSERT_EQ(curves.size(), c.factors.size());
        for (qsizetype i = 0; i < curves.size(); ++i)
            EXPECT_NEAR(rise(view, curves[i].points()[20]), middleHeight(0.3 * c.factors[i]), 1e-9);
    }
}

TEST(WaveformView, DegenerateSizesDrawNothingAndNeverHang)
{
    WaveformView empty(QRect(0, 0, 0, 100), nullptr);
    EXPECT_TRUE(curvesOf(empty).isEmpty());

    // Steps too small to reach the right edge: the drawing still ends.
    WaveformView fine(QRect(0, 0, 200, 100), nullptr);
    fine.setDensity(1e-300);
    fine.setNumberOfWaves(0);
    EXPECT_LE(curvesOf(fine).size(), 1);
}
