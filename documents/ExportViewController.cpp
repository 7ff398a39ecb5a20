/*
 * Runs the export sheet, which opens an AudioExporter for a file on a detached thread and gets the
 * result back on the main queue. On success it starts the exporter and acts as its delegate for
 * progress and the finish. Three pieces of state drive the action button: opening_ while the file
 * is being opened, cancelTarget_ while the export runs, and neither once it has finished. In that
 * order the button gives up the opening, cancels the export, or closes the sheet. outputPath_, set
 * on success, feeds the reveal button and the optional hand-off to the music library.
 */
#include "documents/ExportViewController.h"

#include "engine/AppDefinitions.h"
#include "engine/AudioPlayer.h"
#include "engine/iTunesHelper.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/FileManager.h"
#include "platform/ui/Document.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "ui_ExportViewController.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>
#include <cmath>
#include <limits>
#include <thread>

namespace {
constexpr int iconSize = 64;
constexpr int progressSteps = 1000; // the bar's maximum

// The desktop's icon for files of the type, as a file manager shows it.
QPixmap fileTypeIcon(const QString& extension)
{
    // Matches on the extension alone, so no file is touched.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    // Falls back from the type's own icon to its generic icon, then to the style's plain file
    // icon.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon.pixmap(iconSize, iconSize);
}

// The percentage shown: the value times 100 in single precision, truncated toward zero.
QString percentText(float value)
{
    const float percent = value * 100.0f;
    // NaN or an infinity gives an empty string, and the caller then leaves out the parenthesis.
    if (!std::isfinite(percent))
        return QString();
    // Half of INT_MAX is exactly representable as a float, so the clamped value always converts to
    // int without overflow; for example 0.257 becomes 25.7, which gives "25".
    const float limit = float(std::numeric_limits<int>::max() / 2);
    return QString::number(int(std::clamp(percent, -limit, limit)));
}

using Made = std::expected<std::shared_ptr<AudioExporter>, platform::Error>;

// Runs off the main thread: the opens may block for as long as the file does not answer.
Made openExport(const QString& path, std::optional<int> streamIndex, std::uint32_t format)
{
    // No stream index means a file from a playlist row. A decoding-only player finds the stream
    // its playback would use, or -1 when it has none.
    if (!streamIndex) {
        auto opened = AudioPlayer::create(path, AudioPlayer::Setup::DecodingOnly);
        if (!opened)
            return std::unexpected(opened.error());
        streamIndex = (*opened)->audioStreamIndex().value_or(-1);
        // Let go of on the main thread, where its deleter runs.
        (*opened)->moveToThread(QCoreApplication::instance()->thread());
    }
    Made made = AudioExporter::create(path, *streamIndex, format);
    // Created on this worker thread; its affinity moves to the main thread, where exporterOpened
    // goes on using it.
    if (made)
        (*made)->moveToThread(QCoreApplication::instance()->thread());
    return made;
}
} // namespace

ExportViewController::ExportViewController(QObject* parent)
    : platform::ViewController(parent)
{
}

ExportViewController::~ExportViewController()
{
    // Marks any pending opening as given up, so its answer cancels the exporter instead of
    // reaching this destroyed sheet.
    abandonOpening();
}

// Each accessor returns null until loadView has run.
QFrame* ExportViewController::visualEffectView() const { return ui_ ? ui_->visualEffectView : nullptr; }
QPushButton* ExportViewController::actionButton() const { return ui_ ? ui_->actionButton : nullptr; }
QLabel* ExportViewController::statusLabel() const { return ui_ ? ui_->statusLabel : nullptr; }
QProgressBar* ExportViewController::progressIndicator() const { return ui_ ? ui_->progressIndicator : nullptr; }
QLabel* ExportViewController::iconImageView() const { return ui_ ? ui_->iconImageView : nullptr; }
QPushButton* ExportViewController::revealButton() const { return ui_ ? ui_->revealButton : nullptr; }

QWidget* ExportViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::ExportViewController>();
    ui_->setupUi(view);
    ui_->revealButton->setText(platform::localized("Show in File Manager"));
    connect(ui_->actionButton, &QPushButton::clicked, this, [this] { actionButtonPressed(); });
    connect(ui_->revealButton, &QPushButton::clicked, this, [this] { revealExportedFile(ui_->revealButton); });
    return view;
}

void ExportViewController::viewDidLoad()
{
    // The .m4a type icon is shown whatever format was chosen.
    ui_->iconImageView->setPixmap(fileTypeIcon(QStringLiteral("m4a")));
}

void ExportViewController::viewWillAppear()
{
    // Resets the sheet on each appearance; the reveal button stays off until an export succeeds.
    ui_->actionButton->setText(platform::localized(cancelText));
    ui_->statusLabel->setText(QString());
    setProgress(0);
    ui_->revealButton->setEnabled(false);
}

void ExportViewController::setProgress(double value)
{
    progress_ = value;
    // progress_ keeps the raw value, while the bar gets a value clamped to 0–1, with non-finite
    // input as 0; for example 0.4567 gives lround(456.7) = 457 out of 1000.
    const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    ui_->progressIndicator->setValue(int(std::lround(clamped * progressSteps)));
}

void ExportViewController::startExport(const std::shared_ptr<AudioPlayer>& player, std::uint32_t format)
{
    // Loads the view so that ui_ exists before the status label is written, even when this is
    // called right after the segue.
    view();
    // Without a player there is no file to export: the sheet stays as it appeared, and its
    // button closes it.
    if (!player || !player->audioStreamIndex())
        return;
    openExporter(player->url(), *player->audioStreamIndex(), format);
}

void ExportViewController::startExport(const QUrl& file, std::uint32_t format)
{
    view();
    // Only files: a URL of another scheme gives no path, which fails to open.
    openExporter(file.toLocalFile(), std::nullopt, format);
}

void ExportViewController::openExporter(const QString& path, std::optional<int> streamIndex, std::uint32_t format)
{
    // Only the newest opening may answer; an earlier one is marked given up.
    abandonOpening();
    // The setting is read now, on the main thread, and carried with the result.
    const bool addToItunes = platform::UserDefaults::standard().boolForKey(UserDefaultKeys::addToItunes);
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    opening_ = abandoned;
    ui_->statusLabel->setText(platform::localized(waitingText));
    // Goes up here and down in the main-queue callback, so the count includes openings that were
    // given up but have not yet answered.
    ++openingsUnderWay_;
    // A thread of its own, not a pooled one: a file that never answers keeps it for good.
    std::thread([self = QPointer<ExportViewController>(this), path, streamIndex, format, addToItunes, abandoned] {
        Made made = openExport(path, streamIndex, format);
        platform::mainQueue::async([self, made = std::move(made), path, addToItunes, abandoned]() mutable {
            --openingsUnderWay_;
            // The opening is given up when the sheet is gone or when abandonOpening ran (a newer
            // opening, Cancel, Escape, Done or the destructor).
            if (!self || *abandoned) {
                // Nobody waits for it any more: its empty output file goes.
                if (made)
                    (*made)->cancel();
                return;
            }
            // opening_ still holds this opening's flag here, because a newer openExporter would
            // have marked this one as given up.
            self->opening_.reset();
            self->exporterOpened(std::move(made), path, addToItunes);
        });
    }).detach();
}

void ExportViewController::exporterOpened(Made made, const QString& path, bool addToItunes)
{
    if (!ui_)
        return;
    if (!made) {
        ui_->statusLabel->setText(made.error().localizedDescription());
        // The error appears in the status label and also, when a document can be reached, as a
        // document error.
        presentSetupError(made.error(), path);
        return;
    }
    const std::shared_ptr<AudioExporter>& exporter = *made;
    ui_->statusLabel->setText(QString());
    // The delegate is set before exportAudio so that every progress report reaches this sheet.
    exporter->setDelegate(this);
    exporter->setAddToItunes(addToItunes);
    exporter->exportAudio();
    // Held weakly: the button can cancel the exporter only while something else keeps it alive.
    cancelTarget_ = exporter;
}

bool ExportViewController::abandonOpening()
{
    // Sets the flag the thread shares, then drops the sheet's reference; the thread keeps its own
    // copy.
    if (!opening_)
        return false;
    *opening_ = true;
    opening_.reset();
    return true;
}

void ExportViewController::presentSetupError(const platform::Error& error, const QString& path)
{
    // Walks presenter, window, window controller, document; a null anywhere leaves the error only
    // in the status label.
    platform::ViewController* parent = presentingViewController();
    platform::Window* window = parent ? parent->viewWindow() : nullptr;
    platform::WindowController* controller = window ? window->windowController() : nullptr;
    platform::Document* document = controller ? controller->document() : nullptr;
    if (document)
        document->presentError(error, QDir::toNativeSeparators(path));
}

void ExportViewController::actionButtonPressed()
{
    // A running export is cancelled, and its own exportFinished call then updates the sheet.
    if (std::shared_ptr<AudioExporter> exporter = cancelTarget_.lock()) {
        exporter->cancel(ui_->actionButton);
        return;
    }
    // A pending opening has no exporter to report the cancel, so the sheet reports it itself with
    // a null exporter.
    if (abandonOpening()) {
        exportFinished(nullptr, ExportError::cancelled);
        return;
    }
    done(ui_->actionButton);
}

void ExportViewController::cancelOperation(QObject*)
{
    // Same order as the button, except that with nothing running it does not close the sheet.
    if (std::shared_ptr<AudioExporter> exporter = cancelTarget_.lock())
        exporter->cancel(ui_->actionButton);
    else if (abandonOpening())
        exportFinished(nullptr, ExportError::cancelled);
}

void ExportViewController::exportProgress(float progress)
{
    if (!ui_)
        return;
    setProgress(progress);
    const QString percent = percentText(progress);
    // For example, 0.5 shows as "Exporting (50%)".
    ui_->statusLabel->setText(percent.isEmpty() ? platform::localized(exportingText)
                                                : platform::localized(exportingText) + QStringLiteral(" (") + percent
                                                      + QStringLiteral("%)"));
}

void ExportViewController::exportFinished(AudioExporter* exporter, std::optional<ExportError> error)
{
    if (!ui_)
        return;
    // With the target gone, the button now closes the sheet.
    cancelTarget_.reset();
    ui_->actionButton->setText(platform::localized(doneText));
    // A cancelled export stopped short: its bar says so.
    if (error != ExportError::cancelled)
        setProgress(1);
    if (!error) {
        ui_->statusLabel->setText(platform::localized(successText));
        ui_->revealButton->setEnabled(true);
        // Without an exporter there is no path, and the reveal button then does nothing.
        outputPath_ = exporter ? exporter->outputPath() : std::nullopt;
        if (exporter && exporter->addToItunes())
            platform::mainQueue::async([self = QPointer<ExportViewController>(this)] {
                if (self)
                    self->addFileToItunes();
            });
    } else if (*error == ExportError::cancelled) {
        ui_->statusLabel->setText(platform::localized(cancelledText));
    }
}

void ExportViewController::addFileToItunes(QObject*)
{
    if (!outputPath_)
        return;
    // On success the path becomes the library's copy, and revealing goes through the music
    // application from then on.
    if (std::optional<QString> libraryPath = iTunesHelper::sharedInstance().addURLToITunes(*outputPath_)) {
        outputPath_ = *libraryPath;
        fileWasAddedToItunes_ = true;
    }
}

void ExportViewController::revealExportedFile(QObject*)
{
    if (!outputPath_)
        return;
    if (fileWasAddedToItunes_)
        iTunesHelper::sharedInstance().revealInMusic(*outputPath_);
    else
        platform::revealInFileManager(*outputPath_);
}

void ExportViewController::done(QObject*)
{
    // Gives up any pending opening, so that its late result cancels the exporter instead of
    // starting an export on a dismissed sheet.
    abandonOpening();
    dismissController(this);
}
