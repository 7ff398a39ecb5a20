#pragma once

#include <QString>

class QMessageBox;

namespace platform {

// The title a window shows for its title: the program's name follows, as Qt adds it.
QString shownWindowTitle(const QString& title);

// A message box sizes itself to its texts only, so that a short text leaves its title cut
// by the window manager: this widens the box, before it shows, to fit its title as shown
// and the title bar's buttons.
void fitAlertToTitle(QMessageBox* box);

} // namespace platform
