#include "app/AppDelegate.h"

#include "app/DurationTransformer.h"
#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/services/SoftwareUpdater.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <functional>

namespace {

AppDelegate* sharedDelegate = nullptr;

// Visible windows whose controller is of the class (subclasses count).
template <class Controller>
bool visibleWindowOf()
{
    for (QWidget* w : platform::Application::shared().windows())
        if (w->isVisible() && dynamic_cast<Controller*>(platform::Window::controllerOf(w)))
            return true;
    return false;
}

// Brings the visible window of the class to the front; false when there is none.
template <class Controller>
bool raiseVisibleWindowOf()
{
    for (QWidget* w : platform::Application::shared().windows())
        if (w->isVisible() && dynamic_cast<Controller*>(platform::Window::controllerOf(w))) {
            w->raise();
            w->activateWindow();
            return true;
        }
    return false;
}

// An alert of the application already up (a file of the launch that could not be opened) is
// answered first: a window shown now would cover it while it holds that window's input.
// Whether then waits.
bool afterAlert(QObject* context, std::function<void()> then)
{
    auto* alert = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!alert || !alert->isVisible() || alert->parentWidget())
        return false;
    QObject::connect(alert, &QDialog::finished, context, std::move(then), Qt::SingleShotConnection);
    return true;
}

bool anyVisibleWindow()
{
    for (QWidget* w : platform::Application::shared().windows())
        if (w->isVisible())
            return true;
    return false;
}

} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
    auto& defaults = platform::UserDefaults::standard();
    // Read before the defaults are registered: only a stored value counts.
    firstLaunch_ = defaults.boolForKey(UserDefaultKeys::firstLaunch);
    const QString path = platform::Bundle::main().pathForResource(QStringLiteral("Defaults"), QStringLiteral("plist"));
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const auto plist = platform::PropertyList::read(file.readAll());
            if (plist && plist->typeId() == QMetaType::QVariantMap)
                defaults.registerDefaults(plist->toMap());
        }
    }
    sharedDelegate = this;
}

AppDelegate::~AppDelegate()
{
    if (sharedDelegate == this)
        sharedDelegate = nullptr;
    delete welcomeWindowController_.data();
}

AppDelegate* AppDelegate::shared()
{
    return sharedDelegate;
}

void AppDelegate::applicationDidFinishLaunching()
{
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(),
                                                    QStringLiteral("DurationTransformer"));
    // Made now so that its scheduled checks run; nothing more is kept of it here.
    (void)platform::SoftwareUpdater::shared();
    platform::mainQueue::asyncAfter(0.5, this, [this] {
        launchSettled_ = true;
        auto& defaults = platform::UserDefaults::standard();
        // Stored once the first windows are up, and only when it changes: every write of the
        // defaults waits for the disk twice.
        if (defaults.boolForKey(UserDefaultKeys::firstLaunch))
            defaults.setBool(UserDefaultKeys::firstLaunch, false);
        if (defaults.boolForKey(UserDefaultKeys::showWelcomeWindowAtLaunch))
            showWelcomeWindow();
        else
            showOpenDialog();
    });
}

void AppDelegate::applicationWillTerminate()
{
}

void AppDelegate::applicationDidBecomeActive()
{
    if (platform::UserDefaults::standard().boolForKey(UserDefaultKeys::showWelcomeWindowAtLaunch)) {
        showWelcomeWindow();
        return;
    }
    // Asked to come forward (a second launch) with nothing on screen: the open panel is
    // the way back in. At launch the delayed call shows it.
    if (launchSettled_ && !anyVisibleWindow())
        showOpenDialog();
}

bool AppDelegate::applicationShouldOpenUntitledFile()
{
    return false;
}

bool AppDelegate::applicationOpenFile(const QString&)
{
    dismissOpenPanels();
    return false;
}

void AppDelegate::showWelcomeWindow()
{
    dismissOpenPanels();
    if (!platform::DocumentController::shared().documents().isEmpty())
        return;
    if (visibleWindowOf<WelcomeWindowController>())
        return;
    if (afterAlert(this, [this] { showWelcomeWindow(); }))
        return;
    setWelcomeWindowController(WelcomeWindowController::instantiate());
    welcomeWindowController_->window()->makeKeyAndOrderFront(this);
}

void AppDelegate::showOpenDialog()
{
    if (!platform::DocumentController::shared().documents().isEmpty() || afterAlert(this, [this] { showOpenDialog(); }))
        return;
    platform::DocumentController::shared().openDocument(nullptr);
}

void AppDelegate::dismissOpenPanels()
{
    for (QWidget* w : platform::Application::shared().windows())
        if (platform::OpenPanel::isOpenPanel(w) && w->isVisible())
            w->hide();
}

void AppDelegate::setWelcomeWindowController(platform::WindowController* controller)
{
    platform::WindowController* previous = welcomeWindowController_;
    welcomeWindowController_ = controller;
    if (controller)
        controller->setParent(this);
    if (previous && previous != controller)
        previous->deleteLater();
}

bool AppDelegate::shouldPerformSegue(const QString& identifier, QObject*)
{
    if (identifier == SegueIdentifiers::showInspector && visibleWindowOf<InspectorWindowController>())
        return false;
    if (identifier == SegueIdentifiers::showEqualizer && visibleWindowOf<EqualizerWindowController>())
        return false;
    // One about and one preferences window: asking again brings it forward.
    if (identifier == MenuSegueIdentifiers::showAbout && raiseVisibleWindowOf<AboutWindowController>())
        return false;
    if (identifier == MenuSegueIdentifiers::showPreferences && raiseVisibleWindowOf<PreferencesWindowController>())
        return false;
    return true;
}

void AppDelegate::prepareForSegue(platform::Segue& segue, QObject*)
{
    if (segue.identifier() != SegueIdentifiers::showWelcomeWindow)
        return;
    auto* destination = dynamic_cast<WelcomeWindowController*>(segue.destinationController());
    setWelcomeWindowController(destination);
    dismissOpenPanels();
}

void AppDelegate::checkForUpdates(QObject*)
{
    if (auto* updater = platform::SoftwareUpdater::shared())
        updater->checkForUpdates(nullptr);
}

void AppDelegate::sendFeedback(QObject*)
{
    if (auto* reporter = platform::FeedbackReporter::shared()) {
        reporter->setDelegate(this);
        (void)reporter->startFeedbackReport();
    }
}

QVariantMap AppDelegate::feedbackParameters() const
{
    const auto& bundle = platform::Bundle::main();
    return {
        {QStringLiteral("identifier"), bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier"))},
        {QStringLiteral("application"), bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName"))},
        {QStringLiteral("version"), bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))},
    };
}
