/*
 * Maps combo-box items to numeric tags kept in their item data.
 */
#include "platform/ui/TaggedPopUpButton.h"

namespace platform {

TaggedPopUpButton::TaggedPopUpButton(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &TaggedPopUpButton::selectedTagChanged);
}

qint64 TaggedPopUpButton::selectedTag() const
{
    return currentIndex() < 0 ? -1 : currentData().toLongLong();
}

void TaggedPopUpButton::setSelectedTag(qint64 tag)
{
    // findData gives -1 for an unknown tag, which clears the selection.
    setCurrentIndex(findData(tag));
}

} // namespace platform
