/*
 * Paints each playlist row by hand and publishes its geometry as static functions, so hit testing
 * elsewhere uses the same rectangles as painting. From the trailing edge, the action button sits a
 * margin in from the right, and the play button sits one button plus a gap to its left. The
 * duration takes a fixed width ending at the same edge. The text fills the space between the
 * artwork and whichever of these is shown. The row height is fixed, whatever the font.
 */
#include "documents/MediaItemRowDelegate.h"

#include "app/DurationTransformer.h"
#include "documents/MediaTableView.h"
#include "engine/MediaItem.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// Sizes and spacing in pixels.
constexpr int margin = 12;
constexpr int artworkSize = 30;
constexpr int buttonSize = 22;
constexpr int buttonGap = 6;
constexpr int durationWidth = 64;

// Works on a copy: the caller's colour keeps its alpha.
QColor faded(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

void drawPlayButton(QPainter* p, const QRect& r, const QColor& ink)
{
    p->setPen(QPen(faded(ink, 0.55), 1.2));
    p->setBrush(Qt::NoBrush);
    // Inset by one pixel so the 1.2 px outline is not clipped at the rect's edges.
    p->drawEllipse(QRectF(r).adjusted(1, 1, -1, -1));
    const QPointF c = QRectF(r).center();
    QPainterPath triangle;
    // The triangle spans x −3 to +5.5 around the centre, shifted right so it looks optically
    // centred in the circle.
    triangle.moveTo(c + QPointF(-3, -5));
    triangle.lineTo(c + QPointF(5.5, 0));
    triangle.lineTo(c + QPointF(-3, 5));
    triangle.closeSubpath();
    p->fillPath(triangle, ink);
}

void drawActionButton(QPainter* p, const QRect& r, const QColor& ink)
{
    p->setPen(QPen(faded(ink, 0.55), 1.2));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(QRectF(r).adjusted(1, 1, -1, -1));
    const QPointF c = QRectF(r).center();
    p->setPen(Qt::NoPen);
    p->setBrush(ink);
    // Three dots 5 px apart, the middle one on the centre.
    for (int i = -1; i <= 1; ++i)
        p->drawEllipse(c + QPointF(i * 5, 0), 1.6, 1.6);
}
} // namespace

MediaItemRowDelegate::MediaItemRowDelegate(MediaTableView* table)
    : QStyledItemDelegate(table)
    , table_(table)
{
}

QRect MediaItemRowDelegate::actionButtonRect(const QRect& row)
{
    // For a row at (0,0) 400×44: right() is 399 and center().y() is 21, so x = 399 − 12 − 22 + 1 =
    // 366 and y = 11; the button covers 366..387 horizontally, ending 12 px before the row's right
    // edge.
    return QRect(row.right() - margin - buttonSize + 1, row.center().y() - buttonSize / 2 + 1, buttonSize, buttonSize);
}

QRect MediaItemRowDelegate::playButtonRect(const QRect& row)
{
    // With the same row, the play button starts at 366 − 28 = 338.
    return actionButtonRect(row).translated(-(buttonSize + buttonGap), 0);
}

QRect MediaItemRowDelegate::durationRect(const QRect& row)
{
    // Same row: x = 399 − 12 − 64 + 1 = 324, so the duration's right edge meets the action
    // button's at 387.
    return QRect(row.right() - margin - durationWidth + 1, row.top(), durationWidth, row.height());
}

QSize MediaItemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), rowHeight);
}

void MediaItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Opacity, font and pen all change below; the final restore keeps them from leaking into the
    // next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = table_ && index.row() == table_->hoveredRow();
    // The accent from the table's own palette: the one it hands its cells has none (the
    // style would fill the whole row with it).
    const QPalette& accent = table_ ? table_->palette() : palette;

    if (selected) {
        QPainterPath selection;
        selection.addRoundedRect(QRectF(selectionRect(row)), selectionRadius, selectionRadius);
        painter->fillPath(selection, accent.color(QPalette::Active, QPalette::Highlight));
    }

    // A track that cannot play is listed dimmed; its tool tip tells why.
    if (table_ && !table_->unplayableReason(index.row()).isEmpty())
        painter->setOpacity(dimmedOpacity);

    auto* item = qobject_cast<MediaItem*>(index.data(MediaTableView::mediaItemRole).value<QObject*>());
    const QColor ink = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = faded(ink, 0.6);

    // The artwork square starts 14 px in from the left and is centred vertically like the buttons.
    const QRect artwork(row.left() + margin + 2, row.center().y() - artworkSize / 2 + 1, artworkSize, artworkSize);
    if (item) {
        const QImage image = item->artwork();
        if (!image.isNull()) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(artwork), 3, 3);
            painter->save();
            painter->setClipPath(clip);
            painter->drawImage(artwork, image);
            painter->restore();
        }
    }

    const int textLeft = artwork.right() + 10;
    // In the 400 px row, the text ends at 330 while hovered (before the play button) and at 316
    // otherwise (before the duration).
    const int textRight = (hovered ? playButtonRect(row).left() : durationRect(row).left()) - 8;
    // A row without an item still shows its display text, with no artist line.
    const QString title = item ? item->title() : index.data(Qt::DisplayRole).toString();
    const QString artist = item ? item->artist() : QString();
    QFont titleFont = option.font;
    if (item && item->playing())
        titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics detailMetrics(option.font);
    // Title and artist are stacked, and the block is centred as a whole; with no artist the title
    // alone is centred.
    const int textHeight = titleMetrics.height() + (artist.isEmpty() ? 0 : detailMetrics.height());
    int y = row.center().y() - textHeight / 2;
    painter->setFont(titleFont);
    // A playing track's title takes the accent colour, except on a selected row, where the accent
    // would merge with the selection fill.
    painter->setPen(item && item->playing() && !selected ? accent.color(QPalette::Highlight) : ink);
    painter->drawText(QRect(textLeft, y, textRight - textLeft, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, textRight - textLeft));
    y += titleMetrics.height();
    if (!artist.isEmpty()) {
        painter->setFont(option.font);
        painter->setPen(secondary);
        painter->drawText(QRect(textLeft, y, textRight - textLeft, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          detailMetrics.elidedText(artist, Qt::ElideRight, textRight - textLeft));
    }

    if (hovered) {
        drawPlayButton(painter, playButtonRect(row), ink);
        drawActionButton(painter, actionButtonRect(row), ink);
    } else if (item && item->duration()) {
        painter->setFont(option.font);
        painter->setPen(secondary);
        const QString duration = DurationTransformer().transformedValue(*item->duration()).toString();
        painter->drawText(durationRect(row), Qt::AlignRight | Qt::AlignVCenter, duration);
    }
    painter->restore();
}
