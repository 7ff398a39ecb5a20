/*
 * Creates Qt's own non-native file dialogs: one for choosing existing files to open, one for
 * naming a file to save. isOpenPanel recognises the open dialog by its type.
 */
#include "platform/ui/OpenPanel.h"

namespace platform {

OpenPanel::OpenPanel(QWidget* parent)
    : QFileDialog(parent)
{
    // Keeps the dialog a widget window of the program instead of a native or portal dialog.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setObjectName(QStringLiteral("openPanel"));
}

bool OpenPanel::isOpenPanel(const QWidget* window)
{
    return qobject_cast<const OpenPanel*>(window) != nullptr;
}

SavePanel::SavePanel(QWidget* parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptSave);
    setObjectName(QStringLiteral("savePanel"));
}

} // namespace platform
