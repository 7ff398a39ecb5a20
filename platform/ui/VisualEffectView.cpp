/*
 * Paints a window background as a vertical gradient from the effective appearance's top colour to
 * its bottom colour, with a one-pixel light line along the top edge, and repaints whenever an
 * appearance-change event arrives.
 */
#include "platform/ui/VisualEffectView.h"

#include "platform/ui/Appearance.h"

#include <QLinearGradient>
#include <QPainter>

namespace platform {

VisualEffectView::VisualEffectView(QWidget* parent) : QWidget(parent)
{
    // The gradient fills every pixel, so Qt need not clear the background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VisualEffectView::paintEvent(QPaintEvent*)
{
    const Appearance appearance = effectiveAppearance(this);
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, appearance.backgroundTopColor());
    gradient.setColorAt(1, appearance.backgroundBottomColor());
    painter.fillRect(rect(), gradient);
    painter.setPen(appearance.isDark() ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 150));
    painter.drawLine(0, 0, width() - 1, 0);
}

bool VisualEffectView::event(QEvent* event)
{
    if (event->type() == appearanceChangeEventType())
        update();
    return QWidget::event(event);
}

} // namespace platform
