#pragma once

#include <QBrush>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSize>
#include <memory>

namespace testing_support {

// One drawing call as the paint engine received it, in device coordinates.
struct RecordedDrawing {
    enum class Kind { path, polygon, rects, lines, ellipse, points, pixmap, image };
    Kind kind;
    QPainterPath path;
    QPen pen;
    QBrush brush;
    QPainter::CompositionMode compositionMode;
    bool antialiased;

    // The path's element positions in order (moves, lines and curve points alike).
    QList<QPointF> points() const;
    bool stroked() const { return pen.style() != Qt::NoPen; }
    bool filled() const { return brush.style() != Qt::NoBrush; }
};

// A paint device that draws nothing and records every call with the pen, brush and mode
// in force, so a test reads the shapes a view drew. Use with QWidget::render or QPainter.
class RecordingPaintDevice : public QPaintDevice {
public:
    explicit RecordingPaintDevice(QSize size, qreal devicePixelRatio = 1.0);
    ~RecordingPaintDevice() override;

    QPaintEngine* paintEngine() const override;
    const QList<RecordedDrawing>& drawings() const;
    // Only the stroked paths (curves, lines), in order.
    QList<RecordedDrawing> strokes() const;
    // Only the filled shapes, in order.
    QList<RecordedDrawing> fills() const;
    void clear();

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    QSize size_;
    qreal devicePixelRatio_;
    std::unique_ptr<Engine> engine_;
};

} // namespace testing_support
