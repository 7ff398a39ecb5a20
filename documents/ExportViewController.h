#pragma once

#include "engine/AudioExporter.h"
#include "platform/ui/ViewController.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class AudioPlayer;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class ExportViewController;
}

// The export sheet of a document window: runs the export of the window's track, shows
// its progress, cancels it, and afterwards shows the file (in the music library when it
// was handed there).
class ExportViewController : public platform::ViewController, public AudioExporterDelegate {
    Q_OBJECT
public:
    static inline const QString sceneIdentifier = QStringLiteral("ExportViewController");
    static inline const char* const cancelText = "Cancel";
    static inline const char* const exportingText = "Exporting";
    static inline const char* const doneText = "Done";
    static inline const char* const successText = "File exported successfully";
    static inline const char* const cancelledText = "Export cancelled";
    // While the file to export has not answered (a stuck network mount, a held file).
    static inline const char* const waitingText = "Waiting for the file";

    explicit ExportViewController(QObject* parent = nullptr);
    ~ExportViewController() override;

    QFrame* visualEffectView() const;
    QPushButton* actionButton() const;
    QLabel* statusLabel() const;
    QProgressBar* progressIndicator() const;
    QLabel* iconImageView() const;
    QPushButton* revealButton() const;
    // The progress shown, 0 to 1.
    double progress() const { return progress_; }

    const std::optional<QString>& outputPath() const { return outputPath_; }
    bool fileWasAddedToItunes() const { return fileWasAddedToItunes_; }

    // Starts exporting the player's file and stream in the format ('aac ' or 'alac').
    // The file is opened again on a thread of its own: until it answers the sheet says it
    // waits, and Cancel, Escape and Done answer at once.
    void startExport(const std::shared_ptr<AudioPlayer>& player, std::uint32_t format);
    // Starts exporting the file's audio stream, the one its player would play; a file that
    // cannot be opened gives the error the player would give.
    void startExport(const QUrl& file, std::uint32_t format);
    // Whether the file to export has yet to answer.
    bool isOpeningFile() const { return bool(opening_); }
    // The openings of every sheet whose answer has not come back to the main thread yet,
    // those given up included.
    static int openingsUnderWay() { return openingsUnderWay_; }

    void exportProgress(float progress) override;
    void exportFinished(AudioExporter* exporter, std::optional<ExportError> error) override;

    Q_INVOKABLE void addFileToItunes(QObject* sender = nullptr);
    Q_INVOKABLE void revealExportedFile(QObject* sender = nullptr);
    Q_INVOKABLE void done(QObject* sender = nullptr);
    // Escape cancels a running export; only Done closes the sheet.
    void cancelOperation(QObject* sender) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void setProgress(double value);
    void actionButtonPressed();
    void presentSetupError(const platform::Error& error, const QString& path);
    // Opens the exporter of the file off the main thread; without a stream index, the one
    // the file's player would play.
    void openExporter(const QString& path, std::optional<int> streamIndex, std::uint32_t format);
    void exporterOpened(std::expected<std::shared_ptr<AudioExporter>, platform::Error> made, const QString& path,
                        bool addToItunes);
    // Lets go of an opening still under way; whether there was one.
    bool abandonOpening();

    std::unique_ptr<Ui::ExportViewController> ui_;
    std::optional<QString> outputPath_;
    bool fileWasAddedToItunes_ = false;
    double progress_ = 0;
    // The action button's target while the export runs; not an owner.
    std::weak_ptr<AudioExporter> cancelTarget_;
    // Set once the opening under way counts for nothing; shared with its thread.
    std::shared_ptr<std::atomic<bool>> opening_;
    static inline int openingsUnderWay_ = 0; // main thread
};
