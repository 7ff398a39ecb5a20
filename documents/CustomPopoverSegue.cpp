/*
 * Presents a storyboard segue's destination controller as a transient popover from the source
 * controller's view, anchored on the stored rectangle at its max-X edge. A static helper computes
 * that rectangle from the control that triggered the segue by mapping its frame through global
 * coordinates into the view's coordinates.
 */
#include "documents/CustomPopoverSegue.h"

#include "documents/MediaItemCellView.h"
#include "documents/MediaTableView.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>

CustomPopoverSegue::CustomPopoverSegue(const QString& identifier, QObject* source, QObject* destination)
    : platform::Segue(identifier, source, destination, platform::Storyboard::SegueKind::Custom)
{
}

void CustomPopoverSegue::perform()
{
    auto* source = qobject_cast<platform::ViewController*>(sourceController());
    auto* destination = qobject_cast<platform::ViewController*>(destinationController());
    // When either side is not a view controller, nothing is presented.
    if (!source || !destination) {
        // The storyboard made the destination for this segue alone; nobody else will free it.
        if (QObject* made = destinationController(); made && !made->parent())
            made->deleteLater();
        return;
    }
    source->present(destination, anchorRect_, source->view(), platform::RectEdge::MaxX,
                    platform::PopoverBehavior::Transient);
}

platform::Segue* CustomPopoverSegue::make(const QString& identifier, QObject* source, QObject* destination)
{
    return new CustomPopoverSegue(identifier, source, destination);
}

std::optional<QRect> CustomPopoverSegue::anchorRectForSender(QObject* sender, QWidget* view)
{
    if (!view)
        return std::nullopt;
    if (auto* cell = qobject_cast<MediaItemCellView*>(sender)) {
        MediaTableView* table = cell->tableView();
        if (!table)
            return std::nullopt;
        const QRect frame = cell->actionButtonFrame();
        // The action button frame is in the table viewport's coordinates, so its corner goes out
        // to global and back into the view; the size is kept unchanged.
        return QRect(view->mapFromGlobal(table->viewport()->mapToGlobal(frame.topLeft())), frame.size());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(sender)) {
        QWidget* superview = button->parentWidget();
        if (!superview)
            return std::nullopt;
        // A button's geometry is relative to its parent widget, so the mapping goes through that
        // parent.
        return QRect(view->mapFromGlobal(superview->mapToGlobal(button->geometry().topLeft())), button->size());
    }
    return std::nullopt;
}
