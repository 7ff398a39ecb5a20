/*
 * Registers with the storyboard a factory for each window and view scene, the segues that open
 * windows from menu items, and the restoration classes of the inspector and equalizer, then
 * installs the main menu with its recent-documents submenu. A menu item either names an action by
 * string or names a segue identifier, which the storyboard resolves to a registered scene and
 * which AppDelegate::shouldPerformSegue may refuse. registerAppScenes must run before any scene or
 * segue is instantiated, since identifiers are looked up among what was registered here.
 */
#include "app/AppScenes.h"

#include "app/ShellControllers.h"
#include "app/StoryboardIdentifiers.h"
#include "engine/AppDefinitions.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/MainMenu.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace {

using platform::MenuDefinition;
using platform::MenuItemDefinition;
using platform::Storyboard;

// Each time the scene is instantiated, a new controller is made and its window is built before the
// controller is returned, so the caller gets it ready to show.
template <class Controller>
void registerWindowScene(const QString& identifier)
{
    Storyboard::registerScene(identifier, [] {
        auto* controller = new Controller;
        controller->window();
        return controller;
    });
}

// The same as the window factory, except that the view is built instead of a window.
template <class Controller>
void registerViewScene(const QString& identifier)
{
    Storyboard::registerScene(identifier, [] {
        auto* controller = new Controller;
        controller->view();
        return controller;
    });
}

// The desktop's own key when its theme names one (GNOME's names none), else Ctrl+,.
QKeySequence preferencesShortcut()
{
    const QKeySequence themed(QKeySequence::Preferences);
    return themed.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+,")) : themed;
}

std::vector<MenuDefinition> mainMenu()
{
    // Builds an item bound to an action name. Judging by the Open Recent entry, the fields are
    // title, action, segue identifier, shortcut and submenu provider key, followed by a flag that
    // only Show Touch Bar sets.
    auto item = [](const char* title, const char* action, QKeySequence shortcut = {}) {
        return MenuItemDefinition{QString::fromUtf8(title), QByteArray(action), {}, shortcut, {}, false};
    };
    // A segue item carries no action: choosing it goes through the storyboard by identifier, so
    // AppDelegate can refuse it or bring an open window forward instead.
    auto segue = [](const char* title, const QString& identifier, QKeySequence shortcut = {}) {
        return MenuItemDefinition{QString::fromUtf8(title), {}, identifier, shortcut, {}, false};
    };
    // A value-initialised definition, with no title, action or segue, serves as the separator in
    // the lists below.
    const MenuItemDefinition separator{};
    return {
        {QStringLiteral("Audio Wendle"),
         {segue("About Audio Wendle", MenuSegueIdentifiers::showAbout),
          item("Check for Updates…", "checkForUpdates"),
          separator,
          segue("Preferences…", MenuSegueIdentifiers::showPreferences, preferencesShortcut()),
          separator,
          item("Hide Audio Wendle", "hide", QKeySequence(QStringLiteral("Ctrl+H"))),
          item("Quit Audio Wendle", "terminate", QKeySequence::Quit)}},
        {QStringLiteral("File"),
         {item("New Playlist", "newDocument", QKeySequence::New),
          item("Open…", "openDocument", QKeySequence::Open),
          MenuItemDefinition{QStringLiteral("Open Recent"), {}, {}, {}, QStringLiteral("recentDocuments"), false},
          separator,
          item("Close", "performClose", QKeySequence::Close),
          item("Save…", "saveDocument", QKeySequence::Save),
          item("Save As…", "saveDocumentAs", QKeySequence::SaveAs)}},
        {QStringLiteral("Edit"),
         {item("Undo", "undo", QKeySequence::Undo),
          item("Redo", "redo", QKeySequence::Redo),
          separator,
          item("Delete", "deleteItem", QKeySequence::Delete),
          item("Select All", "selectAll", QKeySequence::SelectAll)}},
        {QStringLiteral("Controls"),
         {item("Play/Pause", "togglePlayPause", QKeySequence(Qt::Key_Space)),
          item("Next", "playNextSong", QKeySequence(QStringLiteral("Ctrl+Right"))),
          item("Previous", "playPreviousSong", QKeySequence(QStringLiteral("Ctrl+Left"))),
          separator,
          item("Rewind", "rewind", QKeySequence(QStringLiteral("Ctrl+Home"))),
          item("Skip Back", "skipBack", QKeySequence(QStringLiteral("Ctrl+Shift+Left")))}},
        {QStringLiteral("View"),
         {item("Show Playlist", "togglePlaylist", QKeySequence(QStringLiteral("Ctrl+L"))),
          MenuItemDefinition{QStringLiteral("Show Touch Bar"), QByteArray("toggleTouchBar"), {}, {}, {}, true}}},
        {QStringLiteral("Window"),
         {item("Minimize", "performMiniaturize", QKeySequence(QStringLiteral("Ctrl+M"))),
          item("Zoom", "performZoom"),
          separator,
          segue("Welcome Window", SegueIdentifiers::showWelcomeWindow, QKeySequence(QStringLiteral("Ctrl+Shift+1"))),
          segue("Inspector", SegueIdentifiers::showInspector, QKeySequence(QStringLiteral("Ctrl+I"))),
          segue("Equalizer", SegueIdentifiers::showEqualizer, QKeySequence(QStringLiteral("Ctrl+E"))),
          separator,
          item("Bring All to Front", "arrangeInFront")}},
        {QStringLiteral("Help"), {item("Send Feedback…", "sendFeedback")}},
    };
}

// Fills the given menu from the controller's recent URLs; each entry shows the file name, with the
// full path as its tooltip, so two files with the same name can still be told apart.
void fillRecentDocuments(QMenu* menu)
{
    auto& controller = platform::DocumentController::shared();
    for (const QUrl& url : controller.recentDocumentURLs()) {
        QAction* open = menu->addAction(QFileInfo(url.toLocalFile()).fileName());
        open->setToolTip(url.toLocalFile());
        // The URL is captured by value, and the controller is the connection's context, so the
        // connection goes away with either the action or the controller.
        QObject::connect(open, &QAction::triggered, &controller,
                         [url] { platform::DocumentController::shared().openDocumentWithContentsOfURL(url, true); });
    }
    // The separator and Clear Menu are added even when there are no recent files; Clear Menu is
    // then disabled, so the submenu shows only that greyed entry.
    menu->addSeparator();
    QAction* clear = menu->addAction(QObject::tr("Clear Menu"));
    clear->setEnabled(!controller.recentDocumentURLs().isEmpty());
    QObject::connect(clear, &QAction::triggered, &controller,
                     [] { platform::DocumentController::shared().clearRecentDocuments(); });
}

} // namespace

void registerAppScenes()
{
    registerWindowScene<WelcomeWindowController>(StoryboardIdentifiers::welcomeWindowController);
    registerWindowScene<InspectorWindowController>(StoryboardIdentifiers::inspectorWindowController);
    registerWindowScene<EqualizerWindowController>(StoryboardIdentifiers::equalizerWindowController);
    registerViewScene<SaveEqualizerPresetViewController>(StoryboardIdentifiers::saveEqualizerPresetViewController);
    registerViewScene<ManageEqualizerPresetsViewController>(StoryboardIdentifiers::manageEqualizerPresetsViewController);

    using Kind = Storyboard::SegueKind;
    // Each segue is registered after its scene, keyed by its own identifier and naming the scene
    // to instantiate; every segue registered here opens a window.
    Storyboard::registerSegue(SegueIdentifiers::showWelcomeWindow, StoryboardIdentifiers::welcomeWindowController, Kind::Window);
    Storyboard::registerSegue(SegueIdentifiers::showInspector, StoryboardIdentifiers::inspectorWindowController, Kind::Window);
    Storyboard::registerSegue(SegueIdentifiers::showEqualizer, StoryboardIdentifiers::equalizerWindowController, Kind::Window);
    InspectorWindowController::registerRestorationClass();
    EqualizerWindowController::registerRestorationClass();
    registerWindowScene<AboutWindowController>(StoryboardIdentifiers::aboutWindowController);
    registerWindowScene<PreferencesWindowController>(StoryboardIdentifiers::preferencesWindowController);
    Storyboard::registerSegue(MenuSegueIdentifiers::showAbout, StoryboardIdentifiers::aboutWindowController, Kind::Window);
    Storyboard::registerSegue(MenuSegueIdentifiers::showPreferences, StoryboardIdentifiers::preferencesWindowController,
                              Kind::Window);

    // The menu is installed after every segue it names has been registered, and the
    // recentDocuments provider key matches the Open Recent item's provider field.
    platform::MainMenu::shared().setDefinition(mainMenu());
    platform::MainMenu::shared().setSubmenuProvider(QStringLiteral("recentDocuments"), fillRecentDocuments);
}
