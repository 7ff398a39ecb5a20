#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainter>

namespace platform {

enum class TitleBarButtonShape { round, roundedRect };

// The look every title-bar button shares: a faint backing in the text colour while the
// pointer is over it or it is held down. Answers the pen colour of the button's glyph.
inline QColor paintTitleBarButtonBacking(QPainter& painter, const QAbstractButton& button, TitleBarButtonShape shape)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = button.palette().color(QPalette::WindowText);
    if (button.underMouse() || button.isDown()) {
        QColor back = ink;
        back.setAlphaF(button.isDown() ? 0.25 : 0.13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(back);
        const QRectF area = QRectF(button.rect()).adjusted(1, 1, -1, -1);
        if (shape == TitleBarButtonShape::round)
            painter.drawEllipse(area);
        else
            painter.drawRoundedRect(area, 6, 6);
    }
    ink.setAlphaF(0.85);
    return ink;
}

} // namespace platform
