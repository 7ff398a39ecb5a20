/*
 * Keeps the inspector panel's read-only fields showing facts about the audio player of the
 * document in the application's main window. loadView builds the fields and an object controller;
 * the controller's content follows inspectedDocument_ through the inspectedDocumentChanged signal,
 * and each field is bound to one key path with a converter to text. viewWillAppear watches the
 * panel window and the application's main-window changes, then updates at once. Before the
 * inspected document changes to another one, and whenever the panel is deactivated, pending edits
 * are committed through the object controller.
 */
#include "documents/InspectorViewController.h"

#include "app/DurationTransformer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Document.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "ui_InspectorViewController.h"

#include <QEvent>

InspectorViewController::InspectorViewController(QObject* parent)
    : platform::ViewController(parent)
{
}

InspectorViewController::~InspectorViewController()
{
    // The panel can outlive this controller, so the filter is taken off it here; the QPointer is
    // null if the panel has already gone.
    disconnect(documentObserver_);
    if (observedPanel_)
        observedPanel_->removeEventFilter(this);
}

// Each accessor returns null until loadView has created ui_.
QLineEdit* InspectorViewController::titleField() const { return ui_ ? ui_->titleField : nullptr; }
QLineEdit* InspectorViewController::descriptionField() const { return ui_ ? ui_->descriptionField : nullptr; }
QLineEdit* InspectorViewController::dataSizeField() const { return ui_ ? ui_->dataSizeField : nullptr; }
QLineEdit* InspectorViewController::dataRateField() const { return ui_ ? ui_->dataRateField : nullptr; }
QLineEdit* InspectorViewController::durationField() const { return ui_ ? ui_->durationField : nullptr; }

QWidget* InspectorViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::InspectorViewController>();
    ui_->setupUi(view);
    // Facts to read and copy, not to edit: the fields show as text on the panel.
    QPalette plain;
    // Only the Base role is changed, so the text keeps the palette's default colour on a
    // see-through background.
    plain.setColor(QPalette::Base, Qt::transparent);
    for (QLineEdit* field : {ui_->titleField, ui_->descriptionField, ui_->dataSizeField, ui_->dataRateField, ui_->durationField})
        field->setPalette(plain);

    auto* objects = new platform::ObjectController(this);
    documentObjectController_ = objects;
    // setContent receives the QPointer's current value, which is null once the document has been
    // destroyed.
    connect(this, &InspectorViewController::inspectedDocumentChanged, objects,
            [this, objects] { objects->setContent(inspectedDocument_); });
    // Shared by four fields: an invalid value converts to an empty string.
    auto text = [](const QVariant& value) { return QVariant(value.toString()); };
    objects->bind(ui_->titleField, "text", titleKeyPath, text);
    objects->bind(ui_->descriptionField, "text", descriptionKeyPath, text);
    objects->bind(ui_->dataSizeField, "text", dataSizeKeyPath, text);
    objects->bind(ui_->dataRateField, "text", dataRateKeyPath, text);
    // An invalid duration is never handed to the transformer; the field shows an empty string
    // instead.
    objects->bind(ui_->durationField, "text", durationKeyPath, [](const QVariant& value) {
        return value.isValid() ? QVariant(DurationTransformer().transformedValue(value).toString()) : QVariant(QString());
    });
    return view;
}

void InspectorViewController::setInspectedDocument(platform::Document* document)
{
    inspectedDocument_ = document;
    emit inspectedDocumentChanged();
}

void InspectorViewController::viewWillAppear()
{
    // When the view has moved to another top-level window, the filter moves with it, so only one
    // panel is watched at a time.
    QWidget* panel = view()->window();
    if (observedPanel_ != panel) {
        if (observedPanel_)
            observedPanel_->removeEventFilter(this);
        observedPanel_ = panel;
        panel->installEventFilter(this);
    }
    // Dropping the old connection first keeps repeated appearances from stacking connections and
    // running the update several times per change.
    disconnect(documentObserver_);
    documentObserver_ = connect(&platform::Application::shared(), &platform::Application::mainWindowChanged, this,
                                &InspectorViewController::updateInspectedDocument);
    updateInspectedDocument();
}

bool InspectorViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == observedPanel_ && event->type() == QEvent::WindowDeactivate)
        inspectorPanelDidResignKey();
    // The event is never consumed here; the base class decides what to return.
    return platform::ViewController::eventFilter(watched, event);
}

void InspectorViewController::updateInspectedDocument()
{
    platform::Window* main = platform::Application::shared().mainWindow();
    platform::WindowController* controller = main ? main->windowController() : nullptr;
    platform::Document* document = controller ? controller->document() : nullptr;
    if (!document) {
        setInspectedDocument(nullptr);
        return;
    }
    // Even for the same document the setter runs again, which re-emits the signal so the object
    // controller sets its content afresh.
    if (document == inspectedDocument_) {
        setInspectedDocument(document);
        return;
    }
    // The switch goes ahead whether or not the edit could be committed.
    if (inspectedDocument_ && documentObjectController_)
        documentObjectController_->commitEditing();
    setInspectedDocument(document);
}

void InspectorViewController::inspectorPanelDidResignKey()
{
    if (documentObjectController_)
        documentObjectController_->commitEditing();
}
