/*
 * Tests EqualizerBgView's drawing by painting into a device that records each filled rectangle and
 * each text item. Each fill is kept with its colour and composition mode, each text with its font
 * and colour. Scene builds a 420 by 250 view with a global slider and a stack of ten band sliders,
 * places them from bottom-up frames and wires the view's outlets to them. KnobStyle fixes the
 * slider knob length so the line spacing can be worked out. Source-over fills are the scale lines,
 * clear-mode fills are the areas wiped under widgets, and bottomUp turns recorded rectangles back
 * into the layout's coordinates.
 */
#include "app/EqualizerBgView.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextItem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A paint device that keeps the rectangles filled and the texts drawn on it, in the
// device's (Qt's, top-down) coordinates.
class RecordingPaintDevice : public QPaintDevice {
public:
    struct Fill {
        QRectF rect;
        QColor color;
        QPainter::CompositionMode mode;
    };
    struct Text {
        QString text;
        QPointF baseline;
        QFont font;
        QColor color;
    };

    // The engine keeps a reference to this device and appends to fills and texts as QPainter calls
    // it.
    explicit RecordingPaintDevice(QSize size) : size_(size), engine_(*this) {}

    // paintEngine() is const but hands out a non-const engine, which is why engine_ is mutable.
    QPaintEngine* paintEngine() const override { return &engine_; }

    QList<Fill> fills;
    QList<Text> texts;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // Millimetres at 96 dpi: pixels × 25.4 / 96, written as × 254 / 960. A width of 420
            // gives 111 in integer arithmetic.
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Declaring every feature keeps QPainter from emulating operations, so rectangles and text
        // items reach this engine directly.
        explicit Engine(RecordingPaintDevice& device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        // Only the parts QPainter marks dirty are copied. Brush, pen, mode and transform therefore
        // hold whatever was last set when each draw call arrives.
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyBrush)
                brush_ = state.brush();
            if (state.state() & DirtyPen)
                pen_ = state.pen();
            if (state.state() & DirtyCompositionMode)
                mode_ = state.compositionMode();
            if (state.state() & DirtyTransform)
                transform_ = state.transform();
        }
        void drawRects(const QRectF* rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                device_.fills.append({transform_.mapRect(rects[i]), brush_.color(), mode_});
        }
        void drawRects(const QRect* rects, int count) override
        {
            // Integer rectangles are converted and forwarded so both overloads record the same
            // way.
            for (int i = 0; i < count; ++i) {
                const QRectF rect(rects[i]);
                drawRects(&rect, 1);
            }
        }
        void drawTextItem(const QPointF& point, const QTextItem& item) override
        {
            // Text is recorded with the pen colour, since QPainter draws text with the pen.
            device_.texts.append({item.text(), transform_.map(point), item.font(), pen_.color()});
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

    private:
        RecordingPaintDevice& device_;
        QBrush brush_;
        QPen pen_;
        QPainter::CompositionMode mode_ = QPainter::CompositionMode_SourceOver;
        QTransform transform_;
    };

    QSize size_;
    mutable Engine engine_;
};

// Sliders whose knob is as thick as the case needs.
class KnobStyle : public QProxyStyle {
public:
    explicit KnobStyle(int knob) : knob_(knob) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // PM_SliderLength is the knob's length along a vertical slider. Every other metric is left
        // to the proxied style.
        return metric == PM_SliderLength ? knob_ : QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int knob_;
};

struct Recording {
    QList<RecordingPaintDevice::Fill> fills;
    QList<RecordingPaintDevice::Text> texts;
};

constexpr int viewHeight = 250;

// The view with its sliders placed by bottom-up frames, as the layout states them.
struct Scene {
    // Band i sits at x = i × 31 inside the stack, 22 wide and 140 tall. With the stack at x 60,
    // its absolute left edge is 60 + 31i.
    explicit Scene(QRect globalFrame, int knob = 20, QPoint stackOrigin = {60, 40})
        : style(std::make_unique<KnobStyle>(knob))
    {
        view.resize(420, viewHeight);
        QPalette palette = view.palette();
        // The view draws its lines and labels in this WindowText colour, as the tests check.
        palette.setColor(QPalette::WindowText, QColor(200, 10, 20));
        view.setPalette(palette);
        global = new QSlider(Qt::Vertical, &view);
        global->setStyle(style.get());
        place(*global, globalFrame, viewHeight);
        stack = new QWidget(&view);
        place(*stack, QRect(stackOrigin, QSize(301, 140)), viewHeight);
        for (int i = 0; i < 10; ++i) {
            bands[i] = new QSlider(Qt::Vertical, stack);
            bands[i]->setStyle(style.get());
            place(*bands[i], QRect(i * 31, 0, 22, 140), 140);
        }
        // Only the first and tenth band sliders are wired as outlets.
        view.globalGainSlider = global;
        view.stackView = stack;
        view.frequency1Slider = bands[0];
        view.frequency10Slider = bands[9];
    }

    // Turns a bottom-up frame into Qt's top-down geometry: top = parentHeight − y − height. The
    // global frame (20, 40, 22, 140) in 250 gets a top of 70.
    static void place(QWidget& widget, QRect bottomUp, int parentHeight)
    {
        widget.setGeometry(bottomUp.x(), parentHeight - bottomUp.y() - bottomUp.height(), bottomUp.width(),
                           bottomUp.height());
    }

    Recording record()
    {
        // The painter ends when its scope closes, before the records are copied. The dirty
        // rectangle is only 10 by 10, yet the tests expect every line, so draw does not limit
        // itself to it.
        RecordingPaintDevice device(view.size());
        {
            QPainter painter(&device);
            view.draw(painter, QRectF(0, 0, 10, 10));
        }
        return {device.fills, device.texts};
    }

    // style is declared before view, so it is destroyed after the view and the sliders that use
    // it.
    std::unique_ptr<KnobStyle> style;
    EqualizerBgView view;
    QSlider* global = nullptr;
    QWidget* stack = nullptr;
    QSlider* bands[10] = {};
};

QRectF bottomUp(const QRectF& rect)
{
    // 250 minus the rectangle's bottom edge (y + height) gives the bottom-up y, so a top-down row
    // at 139 becomes 110.
    return QRectF(rect.x(), viewHeight - rect.bottom(), rect.width(), rect.height());
}

QList<RecordingPaintDevice::Fill> lines(const Recording& device)
{
    QList<RecordingPaintDevice::Fill> result;
    for (const auto& fill : device.fills)
        if (fill.mode == QPainter::CompositionMode_SourceOver)
            result.append(fill);
    return result;
}

TEST(EqualizerBgView, DrawsTwoScalesOfNineLines)
{
    Scene scene(QRect(20, 40, 22, 140));
    const auto device = scene.record();
    const auto drawn = lines(device);
    // Nine lines for the global slider and nine spanning the stack.
    ASSERT_EQ(drawn.size(), 18);

    // Centre first, then four below and four above; spacing (140 - 20 - 4) / 8 = 14.5.
    const double expectedY[] = {110, 95.5, 81, 66.5, 52, 124.5, 139, 153.5, 168};
    struct Group {
        double left;
        double width;
        bool centreAligned;
    };
    // Each group's lines reach 7 points beyond its edges. The global slider spans 20 to 42, giving
    // 13 and width 36; the stack spans 60 to 361, giving 53 and width 315.
    const Group groups[] = {{13, 36, true}, {53, 315, false}};
    for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 9; ++i) {
            const auto& fill = drawn[g * 9 + i];
            const QRectF rect = bottomUp(fill.rect);
            SCOPED_TRACE(testing::Message() << "group " << g << " line " << i);
            EXPECT_DOUBLE_EQ(rect.left(), groups[g].left);
            EXPECT_DOUBLE_EQ(rect.width(), groups[g].width);
            EXPECT_DOUBLE_EQ(rect.height(), 1);
            EXPECT_LE(std::abs(rect.y() - expectedY[i]), 0.5);
            // Every line except the stack group's centre line lands on a whole pixel. That centre
            // line sits exactly at y 110. The centre line is drawn at half opacity and the others
            // at a quarter.
            if (i > 0 || groups[g].centreAligned)
                EXPECT_DOUBLE_EQ(rect.y(), std::round(rect.y())) << "on the pixel grid";
            else
                EXPECT_DOUBLE_EQ(rect.y(), expectedY[i]);
            EXPECT_EQ(fill.color.rgb(), QColor(200, 10, 20).rgb());
            EXPECT_NEAR(fill.color.alphaF(), i == 0 ? 0.5 : 0.25, 1e-4);
        }
    }
}

TEST(EqualizerBgView, ClearsUnderEverySliderButNotTheStack)
{
    Scene scene(QRect(20, 40, 22, 140));
    auto* button = new QPushButton(&scene.view);
    Scene::place(*button, QRect(380, 200, 30, 20), viewHeight);
    const auto device = scene.record();

    QList<QRectF> cleared;
    for (const auto& fill : device.fills)
        if (fill.mode == QPainter::CompositionMode_Clear)
            cleared.append(bottomUp(fill.rect));
    // The clears come in child order: the global slider, then each band, then the button. The
    // stack itself is not cleared, even though the bands inside it are.
    QList<QRectF> expected{QRectF(20, 40, 22, 140)};
    for (int i = 0; i < 10; ++i)
        expected.append(QRectF(60 + i * 31, 40, 22, 140));
    expected.append(QRectF(380, 200, 30, 20));
    EXPECT_EQ(cleared, expected);

    // The labels come after the clearing, so nothing wipes them out.
    ASSERT_FALSE(device.texts.isEmpty());
}

TEST(EqualizerBgView, CentresTheBandLabelsUnderTheirSliders)
{
    Scene scene(QRect(20, 40, 22, 140));
    const auto device = scene.record();
    ASSERT_EQ(device.texts.size(), 10);
    const QStringList labels{"32", "64", "125", "250", "500", "1K", "2K", "4K", "8K", "16K"};
    for (int i = 0; i < 10; ++i) {
        const auto& text = device.texts[i];
        SCOPED_TRACE(text.text.toStdString());
        EXPECT_EQ(text.text, labels[i]);
        // Text positions travel in 1/64 of a point.
        const QFontMetricsF metrics(scene.view.labelAttributes.font);
        // Band i's centre is 60 + 31i + 11 = 71 + 31i. The 1/32 tolerance allows for text
        // positions rounded to 1/64 of a point.
        EXPECT_NEAR(text.baseline.x() + metrics.horizontalAdvance(text.text) / 2, 71 + i * 31, 1.0 / 32);
        // The lower edge of the text's line 23 points below the stack's lower edge (y 40).
        EXPECT_NEAR(viewHeight - (text.baseline.y() + metrics.descent()), 17, 1.0 / 32);
        EXPECT_EQ(text.color, QColor(200, 10, 20));
        EXPECT_EQ(text.font.pointSizeF(), scene.view.labelAttributes.font.pointSizeF());
    }

    // With two label strings, only two labels are drawn. Their colour comes from labelAttributes
    // rather than the palette.
    scene.view.labelStrings = QStringList{"a", "b"};
    scene.view.labelAttributes.foregroundColor = QColor(Qt::green);
    const auto changed = scene.record();
    ASSERT_EQ(changed.texts.size(), 2);
    EXPECT_EQ(changed.texts[1].color, QColor(Qt::green));
}

TEST(EqualizerBgView, CentreRowRoundsDownAndAnyStepDrawsNineLines)
{
    // An odd height puts the middle at 60.5: the centre row is 60.
    Scene odd(QRect(0, 10, 22, 101));
    // The frame runs from 10 to 111, so the middle is 10 + 50.5 = 60.5, which the centre row
    // floors to 60.
    EXPECT_DOUBLE_EQ(bottomUp(lines(odd.record())[0].rect).y(), 60);

    // No taller than the knob and four points: the spacing is zero or negative.
    for (int height : {24, 10}) {
        Scene flat(QRect(20, 40, 22, height), 20);
        const auto drawn = lines(flat.record());
        ASSERT_EQ(drawn.size(), 18) << height;
        const double y0 = std::floor(40 + height / 2.0);
        const double step = (height - 20 - 4) * 0.125;
        EXPECT_LE(std::abs(bottomUp(drawn[1].rect).y() - (y0 - step)), 0.5) << height;
        EXPECT_LE(std::abs(bottomUp(drawn[8].rect).y() - (y0 + 4 * step)), 0.5) << height;
    }
}

TEST(EqualizerBgView, DrawsNothingWithoutItsOutlets)
{
    // Each of the four outlets is removed in turn, and any one missing stops all fills and all
    // text.
    for (int missing = 0; missing < 4; ++missing) {
        Scene scene(QRect(20, 40, 22, 140));
        switch (missing) {
        case 0:
            scene.view.globalGainSlider = nullptr;
            break;
        case 1:
            scene.view.stackView = nullptr;
            break;
        case 2:
            scene.view.frequency1Slider = nullptr;
            break;
        case 3:
            scene.view.frequency10Slider = nullptr;
            break;
        }
        const auto device = scene.record();
        EXPECT_TRUE(device.fills.isEmpty()) << missing;
        EXPECT_TRUE(device.texts.isEmpty()) << missing;
    }
}

TEST(EqualizerBgView, PaintsOnScreenWithoutTouchingTheBackgroundBehindIt)
{
    QWidget window;
    window.resize(420, viewHeight);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    Scene scene(QRect(20, 40, 22, 140));
    scene.view.setParent(&window);
    // The global slider is hidden, yet its area is still cleared. Pixel row 250 − 110 − 1 = 139 is
    // the centre line's row in top-down pixels; x 31 lies inside the slider's 20 to 42, and x 15
    // lies on the line's 7-point overhang.
    scene.global->hide();
    const QImage image = window.grab().toImage();
    // Where the hidden global slider stands its area is cleared: the window shows through.
    EXPECT_EQ(image.pixelColor(31, viewHeight - 110 - 1).rgb(), QColor(0, 0, 255).rgb());
    // Left of it the centre line shows over the window's blue.
    EXPECT_NE(image.pixelColor(15, viewHeight - 110 - 1).rgb(), QColor(0, 0, 255).rgb());
}

} // namespace
