/*
 * Gives every item view that is a label's buddy the label's text as its accessible name.
 */
#include "platform/ui/CaptionAccessibility.h"

#include <QAbstractItemView>
#include <QLabel>

namespace platform {

void nameItemViewsByTheirCaptions(QWidget* root)
{
    if (!root)
        return;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        auto* view = qobject_cast<QAbstractItemView*>(label->buddy());
        // A name already set is kept.
        if (view && view->accessibleName().isEmpty())
            view->setAccessibleName(label->text());
    }
}

} // namespace platform
