/*
 * Draws the empty playlist's drop placeholder: a gray dashed rounded frame on top of the widget's
 * own painting.
 */
#include "documents/DottedView.h"

#include <QPainter>
#include <QPainterPath>

void DottedView::paintEvent(QPaintEvent* event)
{
    // The base painting comes first, so the frame lies over it.
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(20, 20, -20, -20), 6, 6);
    QPen pen(QColor(Qt::gray), 1);
    pen.setDashPattern({8, 4}); // in units of the line width, which is 1
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}
