#pragma once

#include "engine/AudioEqualizer.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class QTableView;
namespace Ui {
class SaveEqualizerPresetView;
class ManageEqualizerPresetsView;
}

// Saves the curve in use as a user preset under the name typed.
class SaveEqualizerPresetViewController : public platform::ViewController {
    Q_OBJECT
public:
    explicit SaveEqualizerPresetViewController(QObject* parent = nullptr);
    ~SaveEqualizerPresetViewController() override;
    static SaveEqualizerPresetViewController* instantiate();

    QPointer<QLineEdit> presetNameTextField;

    // Closes the dialog, then saves the preset; any name is taken as it is.
    Q_INVOKABLE void savePreset(QObject* sender = nullptr);

protected:
    QWidget* loadView() override;

private:
    std::unique_ptr<Ui::SaveEqualizerPresetView> ui_;
};

// Lists the user presets for renaming and removing; the edits act on the equalizer's list
// at once and are stored whenever the dialog goes, hidden or deleted with its window.
class ManageEqualizerPresetsViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(AudioEqualizer* audioEqualizer READ audioEqualizer CONSTANT)
public:
    using Predicate = std::function<bool(const EqualizerPreset&)>;

    explicit ManageEqualizerPresetsViewController(QObject* parent = nullptr);
    ~ManageEqualizerPresetsViewController() override;
    static ManageEqualizerPresetsViewController* instantiate();

    AudioEqualizer* audioEqualizer() const { return audioEqualizer_; }
    // "userMade == YES": "Manual" and the built-in presets never show.
    const Predicate& filterPredicate() const { return filterPredicate_; }

    QPointer<QTableView> tableView;
    QPointer<QPushButton> removeButton;

    // Removes the selected preset from the equalizer's list.
    Q_INVOKABLE void removeSelectedPreset(QObject* sender = nullptr);

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    AudioEqualizer* audioEqualizer_;
    bool showing_ = false;
    Predicate filterPredicate_;
    std::unique_ptr<Ui::ManageEqualizerPresetsView> ui_;
    class PresetsModel;
    PresetsModel* model_ = nullptr;
};
