#pragma once

#include <QWidget>

// The drop placeholder over an empty playlist: a gray dashed rounded frame, 20 points in
// from the edges.
class DottedView : public QWidget {
    Q_OBJECT
public:
    explicit DottedView(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
