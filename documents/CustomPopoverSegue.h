#pragma once

#include "platform/ui/Storyboard.h"

#include <QRect>
#include <optional>

class QWidget;

// Shows the destination as a transient popover beside a rectangle of the source's view,
// to its right. The presenting controller sets the rectangle before the segue performs;
// a null rectangle points at the whole view.
class CustomPopoverSegue : public platform::Segue {
    Q_OBJECT
public:
    CustomPopoverSegue(const QString& identifier, QObject* source, QObject* destination);

    // In the coordinates of the source controller's view.
    QRect anchorRect() const { return anchorRect_; }
    void setAnchorRect(const QRect& rect) { anchorRect_ = rect; }

    void perform() override;

    // Where a popover opened by the sender points, in the view's coordinates: a playlist
    // row's action button, or a button's frame; none for any other sender.
    static std::optional<QRect> anchorRectForSender(QObject* sender, QWidget* view);

    // The storyboard's factory for segues of this class.
    static platform::Segue* make(const QString& identifier, QObject* source, QObject* destination);

private:
    QRect anchorRect_;
};
