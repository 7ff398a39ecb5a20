#pragma once

#include "app/InspectorWindowController.h"
#include "platform/ui/Document.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/ViewController.h"

#include <QMetaObject>
#include <QPointer>
#include <memory>

class QLineEdit;
namespace Ui {
class InspectorViewController;
}

// The inspector panel's content: facts about the audio file of the main window's
// document. Its fields follow the document's player through documentObjectController;
// the document exposes `playerViewController`, whose `audioPlayer` has the texts.
class InspectorViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(platform::Document* inspectedDocument READ inspectedDocument WRITE setInspectedDocument NOTIFY
                   inspectedDocumentChanged)
public:
    static inline const QString sceneIdentifier = InspectorWindowController::contentSceneIdentifier;
    // Key paths of the fields, from the inspected document.
    static inline const QString titleKeyPath = QStringLiteral("playerViewController.audioPlayer.title");
    static inline const QString descriptionKeyPath = QStringLiteral("playerViewController.audioPlayer.description");
    static inline const QString dataSizeKeyPath = QStringLiteral("playerViewController.audioPlayer.dataSize");
    static inline const QString dataRateKeyPath = QStringLiteral("playerViewController.audioPlayer.dataRate");
    static inline const QString durationKeyPath = QStringLiteral("playerViewController.audioPlayer.duration");

    explicit InspectorViewController(QObject* parent = nullptr);
    ~InspectorViewController() override;

    // The main window's document; none when the main window has none. Every set notifies.
    platform::Document* inspectedDocument() const { return inspectedDocument_; }
    void setInspectedDocument(platform::Document* document);

    platform::ObjectController* documentObjectController() const { return documentObjectController_; }

    QLineEdit* titleField() const;
    QLineEdit* descriptionField() const;
    QLineEdit* dataSizeField() const;
    QLineEdit* dataRateField() const;
    QLineEdit* durationField() const;

    void updateInspectedDocument();
    void inspectorPanelDidResignKey();

signals:
    void inspectedDocumentChanged();

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<platform::Document> inspectedDocument_;
    QPointer<platform::ObjectController> documentObjectController_;
    QMetaObject::Connection documentObserver_;
    QPointer<QWidget> observedPanel_;
    std::unique_ptr<Ui::InspectorViewController> ui_;
};
