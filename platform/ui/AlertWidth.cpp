#include "platform/ui/AlertWidth.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>

namespace platform {

namespace {
// The title bar's buttons and paddings besides the title, on the common window managers.
constexpr int titleBarAllowance = 160;
} // namespace

QString shownWindowTitle(const QString& title)
{
    const QString program = QGuiApplication::applicationDisplayName();
    if (program.isEmpty() || title.endsWith(program))
        return title;
    return title.isEmpty() ? program : title + QStringLiteral(" — ") + program;
}

void fitAlertToTitle(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    // Window managers draw titles at least as large as, and often bolder than, the text.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(shownWindowTitle(box->windowTitle())) + titleBarAllowance;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace platform
