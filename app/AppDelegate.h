/*
 * Declares the application's delegate, which takes the application, segue and feedback callbacks
 * on one QObject and makes the last one constructed reachable through shared(). The main menu's
 * items name checkForUpdates and sendFeedback as actions. The welcome window controller is held
 * through a QPointer, so once that controller is deleted it reads as null.
 */
#pragma once

#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/services/FeedbackReporter.h"
#include "platform/ui/WindowController.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace platform {
class WindowController;
}
class InspectorWindowController;
class EqualizerWindowController;

// The application's delegate: default preferences, start-up, the welcome window and the
// open panel, the segues of the main menu, updates and feedback.
class AppDelegate : public QObject,
                    public platform::ApplicationDelegate,
                    public platform::SeguePerforming,
                    public platform::FeedbackReporterDelegate {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The one delegate, when the application has it.
    static AppDelegate* shared();

    // True only when the stored defaults said so at construction, before the registered defaults
    // could supply a value.
    bool firstLaunch() const { return firstLaunch_; }
    // Plain pointers that this class does not own; nothing here sets them or clears them.
    InspectorWindowController* restoredInspectorWindowController = nullptr;
    EqualizerWindowController* restoredEqualizerWindowController = nullptr;
    platform::WindowController* welcomeWindowController() const { return welcomeWindowController_; }

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void applicationDidBecomeActive() override;
    bool applicationShouldOpenUntitledFile() override;
    bool applicationOpenFile(const QString& path) override;

    Q_INVOKABLE void showWelcomeWindow();
    Q_INVOKABLE void showOpenDialog();
    // Hides every visible open panel, so that opening a file some other way, or showing the
    // welcome window, does not leave a panel behind.
    void dismissOpenPanels();

    bool shouldPerformSegue(const QString& identifier, QObject* sender) override;
    void prepareForSegue(platform::Segue& segue, QObject* sender) override;

    Q_INVOKABLE void checkForUpdates(QObject* sender);
    Q_INVOKABLE void sendFeedback(QObject* sender);
    QVariantMap feedbackParameters() const override;

private:
    bool firstLaunch_ = false;
    // Set by the delayed launch step; until then, applicationDidBecomeActive leaves the open panel
    // to that step.
    bool launchSettled_ = false;
    QPointer<platform::WindowController> welcomeWindowController_;
    // Owns the stored controller; released when replaced.
    void setWelcomeWindowController(platform::WindowController* controller);
};
