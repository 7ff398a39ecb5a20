/*
 * Builds the equalizer window's two preset dialogs from their forms and wires their buttons. The
 * save dialog closes itself, then hands the typed name to the shared equalizer's addUserPreset.
 * The manage dialog shows a one-column table fed by PresetsModel. The model rebuilds its rows from
 * the equalizer's preset list, through the controller's filter, each time the equalizer emits
 * presetsChanged. Renames act on the preset objects themselves, and removals replace the
 * equalizer's whole list. User presets are stored when the manage dialog disappears, or when it is
 * destroyed while still showing.
 */
#include "app/EqualizerPresetDialogs.h"

#include "app/StoryboardIdentifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Storyboard.h"
#include "ui_ManageEqualizerPresetsView.h"
#include "ui_SaveEqualizerPresetView.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>

SaveEqualizerPresetViewController::SaveEqualizerPresetViewController(QObject* parent)
    : platform::ViewController(parent)
{
}

SaveEqualizerPresetViewController::~SaveEqualizerPresetViewController() = default;

SaveEqualizerPresetViewController* SaveEqualizerPresetViewController::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<SaveEqualizerPresetViewController>(StoryboardIdentifiers::saveEqualizerPresetViewController);
}

// The form's line edit is kept in presetNameTextField so that savePreset can read it. Both buttons
// close the dialog, and only Save adds a preset.
QWidget* SaveEqualizerPresetViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::SaveEqualizerPresetView>();
    ui_->setupUi(view);
    presetNameTextField = ui_->presetNameTextField;
    view->setWindowTitle(platform::localized("Save Preset"));
    ui_->titleLabel->setText(platform::localized("Save the current settings as a preset named:"));
    presetNameTextField->setPlaceholderText(platform::localized("Preset name"));
    ui_->saveButton->setText(platform::localized("Save"));
    ui_->cancelButton->setText(platform::localized("Cancel"));
    connect(ui_->saveButton, &QPushButton::clicked, this, [this] { savePreset(); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { dismissController(); });
    return view;
}

void SaveEqualizerPresetViewController::savePreset(QObject*)
{
    dismissController();
    // The field is held by a QPointer, so if its view is already gone no preset is added. Any
    // text, an empty one included, goes to addUserPreset exactly as typed.
    if (presetNameTextField)
        AudioEqualizer::shared().addUserPreset(presetNameTextField->text());
}

// The presets the filter admits, in list order; the one column is the name, editable.
class ManageEqualizerPresetsViewController::PresetsModel : public QAbstractTableModel {
public:
    // The model is parented to the controller, so it is deleted with it. Connecting before the
    // first reload means no change to the list is missed.
    explicit PresetsModel(ManageEqualizerPresetsViewController& controller)
        : QAbstractTableModel(&controller), controller_(controller)
    {
        connect(controller.audioEqualizer(), &AudioEqualizer::presetsChanged, this, &PresetsModel::reload);
        reload();
    }

    // The table is flat: any valid parent has no children, so a tree view would show no nesting.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // A row past the end yields an empty QVariant rather than reading outside rows_.
        if (!index.isValid() || index.row() >= rows_.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return rows_[index.row()]->name();
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid() || index.row() >= rows_.size())
            return false;
        // rows_ shares its preset pointers with the equalizer's list, so the rename lands on the
        // equalizer's own preset, not on a copy held here.
        rows_[index.row()]->setName(value.toString());
        emit dataChanged(index, index);
        return true;
    }

    // Hidden from sight, but a screen reader names the column by it.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
            return platform::localized("Name");
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Every index, valid or not, is reported editable; double-clicking a name starts the
        // editor.
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    }

    // A negative or out-of-range row gives a null pointer, which removeSelectedPreset checks
    // before going on.
    EqualizerPresetPointer presetAt(int row) const { return row >= 0 && row < rows_.size() ? rows_[row] : nullptr; }

    // A full reset rather than row inserts or removals: rows keep the equalizer's order and skip
    // the presets the filter rejects. For example, built-ins A and B followed by user preset C
    // give a single row holding C.
    void reload()
    {
        beginResetModel();
        rows_.clear();
        for (const EqualizerPresetPointer& preset : controller_.audioEqualizer()->presets())
            if (controller_.filterPredicate()(*preset))
                rows_.append(preset);
        endResetModel();
    }

private:
    ManageEqualizerPresetsViewController& controller_;
    EqualizerPresetList rows_;
};

// The equalizer is fixed to the shared instance, and by default only user-made presets pass the
// filter.
ManageEqualizerPresetsViewController::ManageEqualizerPresetsViewController(QObject* parent)
    : platform::ViewController(parent),
      audioEqualizer_(&AudioEqualizer::shared()),
      filterPredicate_([](const EqualizerPreset& preset) { return preset.userMade(); })
{
}

// Deleted with its window while it still shows (the equalizer window closed over it), it
// never disappears: its edits are stored here instead.
ManageEqualizerPresetsViewController::~ManageEqualizerPresetsViewController()
{
    if (showing_)
        AudioEqualizer::shared().storeUserPresets();
}

ManageEqualizerPresetsViewController* ManageEqualizerPresetsViewController::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<ManageEqualizerPresetsViewController>(StoryboardIdentifiers::manageEqualizerPresetsViewController);
}

QWidget* ManageEqualizerPresetsViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::ManageEqualizerPresetsView>();
    ui_->setupUi(view);
    tableView = ui_->tableView;
    removeButton = ui_->removeButton;
    view->setWindowTitle(platform::localized("Manage Presets"));
    ui_->titleLabel->setText(platform::localized("Your presets (double-click a name to rename it):"));
    removeButton->setText(platform::localized("Remove"));
    ui_->doneButton->setText(platform::localized("Done"));
    // The model reads audioEqualizer() and filterPredicate() in its constructor, so both must
    // already be set when it is created here.
    model_ = new PresetsModel(*this);
    tableView->setModel(model_);
    const auto updateRemove = [this] {
        removeButton->setEnabled(tableView->selectionModel() && tableView->selectionModel()->hasSelection());
    };
    // This is connected after setModel, because setModel gives the table a new selection model.
    // Connected earlier, it would be attached to the wrong object or to none.
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateRemove);
    // A reload resets the model, so the button is rechecked then as well as when the selection
    // changes.
    connect(model_, &QAbstractItemModel::modelReset, this, updateRemove);
    // Sets the first state: with nothing selected yet, Remove starts disabled.
    updateRemove();
    connect(removeButton, &QPushButton::clicked, this, [this] { removeSelectedPreset(); });
    connect(ui_->doneButton, &QPushButton::clicked, this, [this] { dismissController(); });
    return view;
}

// Only the first selected row is removed. Its model row is mapped to a preset pointer, and that
// pointer is then found in the equalizer's full, unfiltered list.
void ManageEqualizerPresetsViewController::removeSelectedPreset(QObject*)
{
    if (!tableView || !tableView->selectionModel())
        return;
    const QModelIndexList selected = tableView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const EqualizerPresetPointer preset = model_->presetAt(selected.first().row());
    if (!preset)
        return;
    EqualizerPresetList presets = audioEqualizer_->presets();
    // QList::value returns a null pointer for an index outside the list, so an out-of-range
    // current index gives false here.
    const bool selectedInUse = presets.value(audioEqualizer_->currentPresetIndex()) == preset;
    // removeOne drops the first entry equal to this pointer. The list is then handed back as a
    // whole.
    presets.removeOne(preset);
    audioEqualizer_->setPresets(presets);
    // The menu would otherwise name whichever preset moved into the place while the removed
    // one's curve still sounds: "Manual" takes over that curve, so the two agree.
    if (selectedInUse)
        audioEqualizer_->setCurrentPresetIndex(0);
}

void ManageEqualizerPresetsViewController::viewDidAppear()
{
    // The destructor reads this flag to decide whether it must store the presets itself.
    showing_ = true;
}

void ManageEqualizerPresetsViewController::viewDidDisappear()
{
    showing_ = false;
    AudioEqualizer::shared().storeUserPresets();
}
