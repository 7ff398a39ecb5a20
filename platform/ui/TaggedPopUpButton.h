#pragma once

#include <QComboBox>

namespace platform {

// A pop-up menu whose items carry a number each (the item's data), chosen by that number:
// the selected tag is the chosen item's number, and setting one selects the first item
// that carries it, or none.
class TaggedPopUpButton : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(qint64 selectedTag READ selectedTag WRITE setSelectedTag NOTIFY selectedTagChanged)
public:
    explicit TaggedPopUpButton(QWidget* parent = nullptr);

    void addItem(const QString& text, qint64 tag) { QComboBox::addItem(text, tag); }
    // -1 when no item is chosen.
    qint64 selectedTag() const;
    void setSelectedTag(qint64 tag);

signals:
    void selectedTagChanged();
};

} // namespace platform
