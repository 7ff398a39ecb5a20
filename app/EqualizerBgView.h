#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <optional>

// The view behind the equalizer's sliders: a scale of nine horizontal lines behind the
// global-gain slider and behind the band sliders, the band labels under the band sliders.
// The scale is worked out in bottom-up coordinates (y grows upward from the view's lower
// edge), as the window's layout states its frames; drawing turns them into Qt's.
class EqualizerBgView : public QWidget {
    Q_OBJECT

public:
    struct LabelAttributes {
        QFont font;
        // None: the palette's label colour at drawing time, so the labels follow the
        // light or dark look.
        std::optional<QColor> foregroundColor;
    };

    explicit EqualizerBgView(QWidget* parent = nullptr);

    // Direct subviews: the global-gain slider and the band sliders' stack; the first and
    // the last band slider live in the stack.
    QPointer<QSlider> globalGainSlider;
    QPointer<QWidget> stackView;
    QPointer<QSlider> frequency1Slider;
    QPointer<QSlider> frequency10Slider;

    QStringList labelStrings;
    LabelAttributes labelAttributes;

    // The whole drawing: the scales, the slider areas cleared to transparency, the labels.
    // Every slider is left out unless all four outlets are set.
    void draw(QPainter& painter, const QRectF& dirtyRect);

    // A widget's frame in its parent's bottom-up coordinates.
    static QRectF bottomUpFrame(const QWidget& widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // From bottom-up coordinates of this view to Qt's.
    QRectF toQt(const QRectF& bottomUp) const;
    // Each edge moved to the nearest device pixel.
    QRectF aligned(const QRectF& rect, qreal devicePixelRatio) const;
};
