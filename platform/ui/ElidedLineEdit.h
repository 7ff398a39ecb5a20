#pragma once

#include <QLineEdit>

namespace platform {

// A read-only text field that, unless it has focus, shows the start of a value too long
// for it and ends it with "…"; the full value stays its text and is its tool tip. With
// focus it shows the text as a line edit does, from the start, to select and copy.
class ElidedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ElidedLineEdit(QWidget* parent = nullptr);

    // What the field shows now while it has no focus.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect textRect() const;
};

} // namespace platform
