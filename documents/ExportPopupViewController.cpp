/*
 * Shows the export popover of a document window, where the user picks a format, and turns its
 * Export button into an export sheet. exportTrack needs the popover to be presented by a
 * PlayerControlling controller. It pauses that controller's player, closes the popover and runs
 * the segue to the sheet. Then it starts the sheet on the popover's chosen file, or on the player
 * when no file was set. The icon changes to a music folder when musicLibraryLocation finds a
 * library on this machine.
 */
#include "documents/ExportPopupViewController.h"

#include "documents/ExportViewController.h"
#include "documents/PlayerControlling.h"
#include "engine/AppDefinitions.h"
#include "engine/AudioExporter.h"
#include "engine/AudioPlayer.h"
#include "platform/services/MpdClient.h"
#include "ui_ExportPopupViewController.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>

namespace {
// Width and height, in pixels, of the popover's icon.
constexpr int iconSize = 48;

// Takes the desktop theme's icon by name, or the style's standard icon when the theme has none.
QPixmap iconPixmap(const char* themeName, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(fallback);
    return icon.pixmap(iconSize, iconSize);
}
} // namespace

ExportPopupViewController::ExportPopupViewController(QObject* parent)
    : platform::ViewController(parent)
{
}

ExportPopupViewController::~ExportPopupViewController() = default;

QLabel* ExportPopupViewController::iconImageView() const
{
    // Null until loadView has built the widgets.
    return ui_ ? ui_->iconImageView : nullptr;
}

QComboBox* ExportPopupViewController::exportFormatPopup() const
{
    return ui_ ? ui_->exportFormatPopup : nullptr;
}

QWidget* ExportPopupViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::ExportPopupViewController>();
    ui_->setupUi(view);
    ui_->iconImageView->setPixmap(iconPixmap("document-save", QStyle::SP_DialogSaveButton));
    connect(ui_->exportButton, &QPushButton::clicked, this, [this] { exportTrack(ui_->exportButton); });
    return view;
}

QString ExportPopupViewController::musicLibraryLocation()
{
    // Only the daemon's local socket tells its music folder, which adding a file needs.
    const platform::MpdClient::Address address = platform::MpdClient::defaultAddress();
    // A TCP address, or a socket path that does not exist on disk, gives an empty result, so
    // callers test isEmpty().
    if (!address.isLocalSocket() || !QFileInfo::exists(address.host))
        return {};
    return address.host;
}

void ExportPopupViewController::viewDidLoad()
{
    // Runs after loadView, so the save icon set there is replaced only when a library is found.
    if (!musicLibraryLocation().isEmpty())
        ui_->iconImageView->setPixmap(iconPixmap("folder-music", QStyle::SP_DirIcon));
}

void ExportPopupViewController::exportTrack(QObject*)
{
    platform::ViewController* presenting = presentingViewController();
    // The popover is useful only when presented by a player's window controller; any other
    // presenter makes Export do nothing.
    auto* controller = dynamic_cast<PlayerControlling*>(presenting);
    if (!controller)
        return;
    const std::shared_ptr<AudioPlayer> player = controller->audioPlayer();
    // Pausing comes first and happens even when a playlist row's file, not the player, is
    // exported.
    if (player)
        player->pause();
    // AAC only when the selected item's text is exactly aacTitle. An empty combo box gives index
    // -1, so it falls back to Apple Lossless.
    const std::uint32_t format = exportFormatPopup()->currentText() == aacTitle && exportFormatPopup()->currentIndex() >= 0
                                     ? AudioExporter::aacFormat
                                     : AudioExporter::appleLosslessFormat;
    presenting->dismissViewController(this);
    presenting->performSegue(SegueIdentifiers::showExportSheet, nullptr);
    // The sheet is taken to be the last controller the presenter shows after the segue; if it
    // shows none, no export starts.
    const QList<platform::ViewController*> presented = presenting->presentedViewControllers();
    if (presented.isEmpty())
        return;
    if (auto* sheet = qobject_cast<ExportViewController*>(presented.last())) {
        // A file set by a playlist row takes precedence over the player.
        if (exportedFile_)
            sheet->startExport(*exportedFile_, format);
        else
            sheet->startExport(player, format);
    }
}
