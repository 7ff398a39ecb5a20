#pragma once

#include "platform/ui/ViewController.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <memory>

class QComboBox;
class QLabel;
namespace Ui {
class ExportPopupViewController;
}

// The export popover of a document window: the format choice and the export action,
// which pauses the window's player and hands the export to the sheet.
class ExportPopupViewController : public platform::ViewController {
    Q_OBJECT
public:
    static inline const QString sceneIdentifier = QStringLiteral("ExportPopupViewController");
    // The format item that stands for AAC; every other choice is Apple Lossless.
    static inline const QString aacTitle = QStringLiteral("AAC");

    explicit ExportPopupViewController(QObject* parent = nullptr);
    ~ExportPopupViewController() override;

    QLabel* iconImageView() const;
    QComboBox* exportFormatPopup() const;

    // The export action (export: of the scene).
    Q_INVOKABLE void exportTrack(QObject* sender = nullptr);
    // The track to export when a playlist row opened the popover: that row's file. Without
    // one, the window's current player is exported.
    void setExportedFile(const QUrl& file) { exportedFile_ = file; }
    const std::optional<QUrl>& exportedFile() const { return exportedFile_; }

    // The music library's own folder when a library can be reached on this machine.
    static QString musicLibraryLocation();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::ExportPopupViewController> ui_;
    std::optional<QUrl> exportedFile_;
};
