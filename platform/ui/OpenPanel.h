#pragma once

#include <QFileDialog>

namespace platform {

// The open panel: a file dialog that is a window of the program (not a portal's), so the
// program can find it among its windows and order it out.
class OpenPanel : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenPanel(QWidget* parent = nullptr);
    static bool isOpenPanel(const QWidget* window);
};

// The save panel, likewise.
class SavePanel : public QFileDialog {
    Q_OBJECT
public:
    explicit SavePanel(QWidget* parent = nullptr);
};

} // namespace platform
