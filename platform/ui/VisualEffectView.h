#pragma once

#include <QWidget>

namespace platform {

// The translucent-looking background of a window's content: a soft vertical gradient in
// the colours of the appearance the view shows, with a faint light edge at the top.
class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace platform
