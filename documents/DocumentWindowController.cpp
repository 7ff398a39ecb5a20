#include "documents/DocumentWindowController.h"

#include "app/StoryboardIdentifiers.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include "ui_TitlebarAccessory.h"

#include <QAbstractButton>
#include <QLayout>
#include <QPixmap>

DocumentWindowController::DocumentWindowController(QObject* parent)
    : platform::WindowController(parent),
      centerNewWindows_(platform::UserDefaults::standard().boolForKey(UserDefaultKeys::centerNewWindows))
{
}

DocumentWindowController::~DocumentWindowController()
{
    if (appearanceObserver_)
        platform::UserDefaults::standard().removeObserver(appearanceObserver_);
    if (PlayerViewController* content = playerViewController(); content && content->audioPlayer())
        content->audioPlayer()->stop();
}

DocumentWindowController* DocumentWindowController::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<DocumentWindowController>(StoryboardIdentifiers::documentWindowController);
}

PlayerViewController* DocumentWindowController::playerViewController() const
{
    if (!isWindowLoaded())
        return nullptr;
    return qobject_cast<PlayerViewController*>(const_cast<DocumentWindowController*>(this)->window()->contentViewController());
}

platform::Window* DocumentWindowController::makeWindow()
{
    auto* window = new platform::Window;
    window->setTitleVisible(false);
    window->setTitlebarAppearsTransparent(true);
    window->setFullSizeContentView(true);
    window->setRestorable(true);
    // The window grows and shrinks with the playlist pane.
    window->layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
    window->setContentViewController(new PlayerViewController(this));
    window->resize(480, window->sizeHint().height());
    return window;
}

void DocumentWindowController::windowDidLoad()
{
    if (centerNewWindows_)
        window()->center();
    setShouldCascadeWindows(true);
    QPointer<DocumentWindowController> self(this);
    appearanceObserver_ = platform::UserDefaults::standard().addObserver(platform::UserDefaults::appearanceKey, [self] {
        if (self)
            self->applyAppearancePreference();
    });
    applyAppearancePreference();
    installTitlebarAccessory();
}

void DocumentWindowController::applyAppearancePreference()
{
    // The window's own appearance comes with the named appearances.
}

void DocumentWindowController::installTitlebarAccessory()
{
    platform::Window* w = window();
    if (!w->titlebarAccessoryViewControllers().isEmpty())
        w->removeTitlebarAccessoryViewControllerAtIndex(0);
    titlebarAccessoryViewController_ = titlebarAccessory::instantiate();
    titlebarAccessoryViewController_->setLayoutAttribute(platform::TitlebarAccessoryViewController::LayoutAttribute::Trailing);
    w->addTitlebarAccessoryViewController(titlebarAccessoryViewController_);
    const auto children =
        titlebarAccessoryViewController_->view()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (!children.isEmpty()) {
        QAbstractButton* button = children.first();
        QPointer<DocumentWindowController> self(this);
        connect(button, &QAbstractButton::clicked, this, [self, button] {
            if (self && self->playerViewController())
                self->playerViewController()->togglePlaylist(button);
        });
    }
}

void DocumentWindowController::encodeRestorableState(platform::StateCoder& coder) const
{
    platform::WindowController::encodeRestorableState(coder);
    const PlayerViewController* content = playerViewController();
    if (!content)
        return;
    const auto& player = content->audioPlayer();
    coder.encodeObject(player ? QVariant(player->volume()) : QVariant(), RestorableStateKeys::volume);
    coder.encodeObject(player ? QVariant(player->lastCurrentTime()) : QVariant(), RestorableStateKeys::lastCurrentTime);
    coder.encodeObject(player ? QVariant(player->loop()) : QVariant(), RestorableStateKeys::loop);
}

void DocumentWindowController::restoreState(const platform::StateCoder& coder)
{
    platform::WindowController::restoreState(coder);
    PlayerViewController* content = playerViewController();
    if (!content || !content->audioPlayer())
        return;
    const std::shared_ptr<AudioPlayer> player = content->audioPlayer();
    if (const auto position = coder.decodeDouble(RestorableStateKeys::lastCurrentTime))
        player->seek(*position);
    if (const auto volume = coder.decodeFloat(RestorableStateKeys::volume))
        player->setVolume(*volume);
    if (const auto loop = coder.decodeBool(RestorableStateKeys::loop))
        player->setLoop(*loop);
    if (platform::UserDefaults::standard().boolForKey(UserDefaultKeys::autoPlayOnOpen) && content->currentMediaItem()) {
        std::weak_ptr<AudioPlayer> weak = player;
        platform::mainQueue::asyncAfter(0.1, content, [weak] {
            if (auto p = weak.lock())
                p->play();
        });
    }
    content->updateTimeDisplay();
}

QWidget* PlaylistAccessoryViewController::loadView()
{
    auto* view = new QWidget;
    Ui::TitlebarAccessory ui;
    ui.setupUi(view);
    ui.playlistButton->setIcon(QIcon(QPixmap::fromImage(platform::Bundle::main().image(QStringLiteral("downArrow")))));
    return view;
}

platform::TitlebarAccessoryViewController* titlebarAccessory::instantiate()
{
    return platform::Storyboard::storyboardWithName(QStringLiteral("Main"))
        .instantiate<platform::TitlebarAccessoryViewController>(StoryboardIdentifiers::titlebarAccessoryViewController);
}
