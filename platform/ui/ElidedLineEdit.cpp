/*
 * Shows a long value cut short with a trailing ellipsis while the field has no focus, and the full
 * scrollable text while it has. The constructor keeps the tool tip and cursor in step with the
 * text. paintEvent draws the elided string into textRect, and focusOutEvent returns the cursor to
 * the start.
 */
#include "platform/ui/ElidedLineEdit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace platform {

namespace {
// QLineEdit's own inset of the text inside its contents rectangle.
constexpr int horizontalMargin = 2;
} // namespace

ElidedLineEdit::ElidedLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    // A line edit keeps its cursor after the last character set, so it scrolls to the end.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        setToolTip(text);
        setCursorPosition(0);
    });
}

QRect ElidedLineEdit::textRect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    // First removes any margins set with setTextMargins, then the fixed inset, so the text lands
    // where QLineEdit itself would draw it.
    rect = rect.marginsRemoved(textMargins());
    return rect.adjusted(horizontalMargin, 0, -horizontalMargin, 0);
}

QString ElidedLineEdit::displayedText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void ElidedLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = displayedText();
    // The base painting is kept while focused, when the elided string equals the text (it fits),
    // and for any echo mode but Normal, so password masking is never replaced by the real
    // characters.
    if (hasFocus() || shown == text() || echoMode() != QLineEdit::Normal) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textRect(), Qt::AlignVCenter | (alignment() & Qt::AlignHorizontal_Mask), shown);
}

void ElidedLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Back at position 0, the base painting of a value that fits starts at its first character.
    setCursorPosition(0);
    update();
}

} // namespace platform
