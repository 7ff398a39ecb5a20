#include "documents/DocumentWindowController.h"

#include "app/StoryboardIdentifiers.h"
#include "documents/PlayerViewController.h"
#include "documents/TimeFormatting.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/SliderAccessibility.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/Window.h"

#include "ui_TitlebarAccessory.h"

#include <QAbstractButton>
#include <algorithm>
#include <cmath>
#include <QFontDatabase>
#include <QIconEngine>
#include <QKeyEvent>
#include <QTableView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace {

// A speaker with two sound waves, in the bar's ink; the bundle has no picture of its own.
// Drawn at the size asked for when the bar first shows it, not with every window.
class SpeakerIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / designSize, rect.height() / designSize);
        const QColor ink = PlayerViewController::touchBarInk;
        QPainterPath body;
        body.moveTo(2, 6.5);
        body.lineTo(5.5, 6.5);
        body.lineTo(9.5, 3);
        body.lineTo(9.5, 15);
        body.lineTo(5.5, 11.5);
        body.lineTo(2, 11.5);
        body.closeSubpath();
        painter->fillPath(body, ink);
        QPen wave(ink, 1.5, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(wave);
        painter->drawArc(QRectF(7.5, 5.5, 5, 7), -60 * 16, 120 * 16);
        painter->drawArc(QRectF(7, 2.5, 9, 13), -60 * 16, 120 * 16);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SpeakerIconEngine; }

private:
    static constexpr double designSize = 18;
};

// A time text in digits of one width, as wide as one with hours and a sign from the start,
// so that the bar's slider does not shift as the times count; measured when the bar is laid
// out, not with every window.
class TouchBarTimeLabel : public QLabel {
public:
    explicit TouchBarTimeLabel(Qt::Alignment alignment) : QLabel(formattedTime(0))
    {
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setAlignment(alignment | Qt::AlignVCenter);
    }

    QSize minimumSizeHint() const override { return widened(QLabel::minimumSizeHint()); }
    QSize sizeHint() const override { return widened(QLabel::sizeHint()); }

private:
    // The label's own hint less its text, with the widest text in its place: the strip's
    // style pads its labels.
    QSize widened(QSize size) const
    {
        const QFontMetrics metrics = fontMetrics();
        const auto textWidth = [&metrics](const QString& text) {
            return metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).width();
        };
        const int widest = size.width() - textWidth(text()) + textWidth(QStringLiteral("-00:00:00"));
        return {std::max(size.width(), widest), size.height()};
    }
};

} // namespace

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

platform::TouchBar* DocumentWindowController::makeTouchBar(QObject* parent)
{
    using Identifiers = TouchBarItemIdentifiers;
    auto* bar = new platform::TouchBar(parent);

    auto* playPause = new QToolButton;
    playPause->setIcon(PlayerViewController::touchBarImage(QStringLiteral("play")));
    playPause->setIconSize(QSize(14, 14));
    playPause->setToolTip(platform::localized("Play/Pause"));
    playPause->setAccessibleName(playPause->toolTip());
    bar->addItem(new platform::CustomTouchBarItem(Identifiers::playPauseItem, playPause));

    bar->addItem(new platform::CustomTouchBarItem(Identifiers::timeElapsed, new TouchBarTimeLabel(Qt::AlignRight)));
    auto* time = new platform::SliderTouchBarItem(Identifiers::timeSlider);
    time->slider()->setToolTip(platform::localized("Position"));
    time->slider()->setAccessibleName(time->slider()->toolTip());
    platform::setAccessibleValueText(time->slider(), formattedTime);
    bar->addItem(time);
    bar->addItem(new platform::CustomTouchBarItem(Identifiers::timeRemaining, new TouchBarTimeLabel(Qt::AlignLeft)));

    auto* volume = new platform::PopoverTouchBarItem(Identifiers::volumePopover);
    volume->setCollapsedRepresentationImage(QIcon(new SpeakerIconEngine));
    auto* volumeSlider = new platform::SliderTouchBarItem(Identifiers::volumeSlider);
    volumeSlider->setLabel(platform::localized("Volume"));
    // A player starts at full volume and reports only later changes.
    volumeSlider->slider()->setMaxValue(1.0);
    volumeSlider->slider()->setDoubleValue(1.0);
    volumeSlider->slider()->setToolTip(platform::localized("Volume"));
    volumeSlider->slider()->setAccessibleName(volumeSlider->slider()->toolTip());
    platform::setAccessibleValueText(volumeSlider->slider(), [](double volume) {
        return platform::localized("%1 %").arg(std::lround(volume * 100));
    });
    volume->popoverTouchBar()->addItem(volumeSlider);
    bar->addItem(volume);
    return bar;
}

void DocumentWindowController::setTouchBar(platform::TouchBar* touchBar)
{
    if (touchBar == touchBar_)
        return;
    platform::TouchBar* previous = touchBar_;
    touchBar_ = touchBar;
    if (touchBar)
        touchBar->setParent(this);
    if (isWindowLoaded())
        installTouchBarStrip(window());
    delete previous;
}

void DocumentWindowController::installTouchBarStrip(platform::Window* w)
{
    QWidget* previousStrip = w->bottomStrip();
    auto* strip = touchBar_ ? new platform::TouchBarStrip(touchBar_) : nullptr;
    w->setBottomStrip(strip);
    if (strip)
        strip->setVisible(platform::TouchBarPreference::shared().showTouchBar());
    delete previousStrip;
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
    auto* player = new PlayerViewController(this);
    window->setContentViewController(player);
    // Only the playlist stretches: hidden, it leaves the window as high as the player alone.
    connect(player, &PlayerViewController::playlistToggled, window, [window, player] {
        if (player->playerViewHeightConstraint
            && player->playerViewHeightConstraint->constant() == PlayerViewController::hiddenPlayerHeight) {
            // The least height of the hidden pane, not of the animation's last step.
            window->layout()->activate();
            window->resize(window->width(), window->minimumHeight());
        }
    });
    // After the content, so that the window's own controls come first in the focus chain.
    touchBar_ = makeTouchBar(this);
    // The strip is made when it is first to show: hidden, as it is by default, its style
    // sheet and controls cost the first window a fifth of its making for nothing on screen.
    auto& preference = platform::TouchBarPreference::shared();
    if (preference.showTouchBar())
        installTouchBarStrip(window);
    else
        connect(&preference, &platform::TouchBarPreference::showTouchBarChanged, window, [this, window](bool shown) {
            if (shown && !window->bottomStrip())
                installTouchBarStrip(window);
        });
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
    if (PlayerViewController* player = playerViewController(); player && player->playlistTableView)
        player->playlistTableView->installEventFilter(this);
}

bool DocumentWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Return plays the selected row, as a double click does.
    PlayerViewController* player = event->type() == QEvent::KeyPress ? playerViewController() : nullptr;
    if (player && watched == player->playlistTableView.data()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            player->tableViewDoubleClick(player->playlistTableView);
            return true;
        }
    }
    return platform::WindowController::eventFilter(watched, event);
}

void DocumentWindowController::applyAppearancePreference()
{
    const QString name = platform::UserDefaults::standard().appearance();
    // The standard appearance leaves the window as it is; the content follows the system.
    if (name == platform::NSAppearanceNameAqua)
        return;
    platform::setAppearance(window(), name);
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
    if (!content)
        return;
    const std::optional<double> position = coder.decodeDouble(RestorableStateKeys::lastCurrentTime);
    const std::optional<float> volume = coder.decodeFloat(RestorableStateKeys::volume);
    const std::optional<bool> loop = coder.decodeBool(RestorableStateKeys::loop);
    const auto restore = [position, volume, loop](AudioPlayer& player) {
        if (position)
            player.seek(*position);
        // A stored volume out of 0…1 (or not a number) would silence or overdrive playback.
        if (volume && std::isfinite(*volume))
            player.setVolume(std::clamp(*volume, 0.0f, 1.0f));
        if (loop)
            player.setLoop(*loop);
    };
    if (!content->audioPlayer()) {
        // A file that answers late takes its state when its player comes; the window's
        // start was asked for when it opened.
        if (content->isOpeningPlayer()) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = connect(content, &PlayerViewController::audioPlayerChanged, this, [content, restore, once] {
                QObject::disconnect(*once);
                if (content->audioPlayer())
                    restore(*content->audioPlayer());
            });
        }
        return;
    }
    restore(*content->audioPlayer());
    // Of the windows restored, the last (the front one) takes the start: one plays at a time.
    if (content->currentMediaItem())
        content->scheduleAutoPlay();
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
