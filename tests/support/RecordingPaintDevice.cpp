/*
 * QPainter calls on a RecordingPaintDevice reach its single Engine. updateState keeps the pen,
 * brush, transform, composition mode and antialiasing in force. Each draw call turns its shape
 * into a QPainterPath and hands it to record, which stores it in device coordinates with that
 * state. The device's accessors read or filter the engine's list, and metric reports a 96 dpi
 * surface of the given size.
 */
#include "tests/support/RecordingPaintDevice.h"

namespace testing_support {

// Each element is taken as it is, so curve control points appear beside the move and line
// positions.
QList<QPointF> RecordedDrawing::points() const
{
    QList<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.append(path.elementAt(i));
    return result;
}

class RecordingPaintDevice::Engine : public QPaintEngine {
public:
    // Claiming every feature makes QPainter pass each call through as it is, with the transform
    // delivered through updateState instead of applied to the shapes. That is why record maps
    // paths itself and why each Kind matches the call made.
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // The same engine serves every QPainter that opens on the device, so state is reset for each
    // pass while earlier drawings are kept.
    bool begin(QPaintDevice*) override
    {
        pen_ = QPen();
        brush_ = QBrush();
        transform_ = QTransform();
        mode_ = QPainter::CompositionMode_SourceOver;
        antialiased_ = false;
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only the parts marked dirty change; the others carry over from earlier updates.
    void updateState(const QPaintEngineState& state) override
    {
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            pen_ = state.pen();
        if (flags & DirtyBrush)
            brush_ = state.brush();
        if (flags & DirtyTransform)
            transform_ = state.transform();
        if (flags & DirtyCompositionMode)
            mode_ = state.compositionMode();
        if (flags & DirtyHints)
            antialiased_ = state.renderHints() & QPainter::Antialiasing;
    }

    void drawPath(const QPainterPath& path) override { record(RecordedDrawing::Kind::path, path); }
    // A polyline stays open and is recorded as open, so its brush is dropped. Other modes close
    // the outline. A count of 0 still records an empty path.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        QPainterPath path;
        if (count > 0) {
            path.moveTo(points[0]);
            for (int i = 1; i < count; ++i)
                path.lineTo(points[i]);
            if (mode != PolylineMode)
                path.closeSubpath();
        }
        record(RecordedDrawing::Kind::polygon, path, mode == PolylineMode);
    }
    void drawRects(const QRectF* rects, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i)
            path.addRect(rects[i]);
        record(RecordedDrawing::Kind::rects, path);
    }
    void drawRects(const QRect* rects, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i)
            path.addRect(QRectF(rects[i]));
        record(RecordedDrawing::Kind::rects, path);
    }
    void drawLines(const QLineF* lines, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        // Lines enclose no area, so they are recorded as open and count only as strokes.
        record(RecordedDrawing::Kind::lines, path, true);
    }
    void drawLines(const QLine* lines, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        record(RecordedDrawing::Kind::lines, path, true);
    }
    void drawEllipse(const QRectF& rect) override
    {
        QPainterPath path;
        path.addEllipse(rect);
        record(RecordedDrawing::Kind::ellipse, path);
    }
    void drawPoints(const QPointF* points, int count) override
    {
        QPainterPath path;
        // Each point becomes a lone moveTo, so points() gives them back in order.
        for (int i = 0; i < count; ++i)
            path.moveTo(points[i]);
        record(RecordedDrawing::Kind::points, path, true);
    }
    // Only the target rectangle is kept; the pixmap's content and source rectangle are not
    // recorded.
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override
    {
        QPainterPath path;
        path.addRect(rect);
        record(RecordedDrawing::Kind::pixmap, path);
    }
    void drawImage(const QRectF& rect, const QImage&, const QRectF&, Qt::ImageConversionFlags) override
    {
        QPainterPath path;
        path.addRect(rect);
        record(RecordedDrawing::Kind::image, path);
    }

    QList<RecordedDrawing> drawings;

private:
    // Maps the path from logical to device coordinates. Open shapes get an empty brush, so
    // filled() is false for them and they are listed only among strokes.
    void record(RecordedDrawing::Kind kind, const QPainterPath& path, bool open = false)
    {
        drawings.append({kind, transform_.map(path), pen_, open ? QBrush() : brush_, mode_, antialiased_});
    }

    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    QPainter::CompositionMode mode_ = QPainter::CompositionMode_SourceOver;
    bool antialiased_ = false;
};

RecordingPaintDevice::RecordingPaintDevice(QSize size, qreal devicePixelRatio)
    : size_(size), devicePixelRatio_(devicePixelRatio), engine_(std::make_unique<Engine>())
{
}

RecordingPaintDevice::~RecordingPaintDevice() = default;

// Returns the same engine for every painter, so drawings from successive passes collect in one
// list until clear.
QPaintEngine* RecordingPaintDevice::paintEngine() const
{
    return engine_.get();
}

const QList<RecordedDrawing>& RecordingPaintDevice::drawings() const
{
    return engine_->drawings;
}

// A shape that is both stroked and filled is left out here and appears only in fills.
QList<RecordedDrawing> RecordingPaintDevice::strokes() const
{
    QList<RecordedDrawing> result;
    for (const RecordedDrawing& drawing : engine_->drawings)
        if (drawing.stroked() && !drawing.filled())
            result.append(drawing);
    return result;
}

QList<RecordedDrawing> RecordingPaintDevice::fills() const
{
    QList<RecordedDrawing> result;
    for (const RecordedDrawing& drawing : engine_->drawings)
        if (drawing.filled())
            result.append(drawing);
    return result;
}

// Only the list is emptied; the engine state stays as it is until the next begin resets it.
void RecordingPaintDevice::clear()
{
    engine_->drawings.clear();
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return size_.width();
    case PdmHeight:
        return size_.height();
    case PdmWidthMM:
        // Millimetres come from 96 dpi and 25.4 mm per inch: a width of 960 gives 254.
        return qRound(size_.width() * 25.4 / 96);
    case PdmHeightMM:
        return qRound(size_.height() * 25.4 / 96);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        // The integer form rounds the ratio, so 1.5 reports 2; fractional ratios survive only in
        // the scaled metric below.
        return qRound(devicePixelRatio_);
    case PdmDevicePixelRatioScaled:
        return qRound(devicePixelRatio_ * devicePixelRatioFScale());
    }
    // Any metric not listed reports 0.
    return 0;
}

} // namespace testing_support
