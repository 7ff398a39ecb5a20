/*
 * Drives one document window's player: the view, playlist, transport buttons, time sliders and
 * touch bar all act on the current item's AudioPlayer. setRepresentedObject takes the document's
 * items; setCurrentMediaItem picks one; loadCurrentMediaItem opens its file, at once or through
 * awaitOpening and takeOpening when the file is slow to answer; setAudioPlayer wires the new
 * player. playingChanged then runs the timer that refreshes the time display. The pending state
 * (opening_, startWhenOpened_, advanceWhenFailed_) belongs to the current item and is dropped when
 * it changes. loadView must run before viewDidLoad, which needs the widgets it stores.
 */
#include "documents/PlayerViewController.h"

#include "documents/Document.h"
#include "documents/DocumentWindowController.h"
#include "documents/CustomPopoverSegue.h"
#include "documents/DottedView.h"
#include "documents/ExportPopupViewController.h"
#include "documents/MediaItemCellView.h"
#include "documents/MediaItemRowDrag.h"
#include "documents/MediaTableView.h"
#include "documents/MediaItemsModel.h"
#include "documents/TimeFormatting.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/SharingService.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/VisualEffectView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include "ui_DocumentWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QEasingCurve>
#include <QPainter>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUndoStack>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Keeps the placeholder over the whole playlist, whatever the table scrolls.
class FloatingOverlay : public QObject {
public:
    // Parented to the overlay, so the filter goes away with the placeholder; the geometry is set
    // here as well, because the table may not be resized again before it is first shown.
    FloatingOverlay(QWidget* overlay, QWidget* under) : QObject(overlay), overlay_(overlay)
    {
        under->installEventFilter(this);
        overlay->setGeometry(under->rect());
    }

protected:
    // The overlay is a child of the watched widget, so the watched widget's rect is already in the
    // overlay's parent coordinates.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            overlay_->setGeometry(static_cast<QWidget*>(watched)->rect());
        // Returns false so the watched widget still handles its own resize.
        return false;
    }

private:
    QWidget* overlay_;
};

// Tells when a window is shown, hidden, minimized or brought back.
class ShownWatcher : public QObject {
public:
    // The parent decides how long the watch lasts: in playingChanged it is the refresh timer, so
    // deleting that timer also removes the filter and its callback.
    ShownWatcher(QWidget* window, QObject* parent, std::function<void()> changed)
        : QObject(parent), changed_(std::move(changed))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only showing, hiding and window-state changes (minimize, restore) call back; every event
        // passes on unchanged.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::WindowStateChange)
            changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

QIcon bundleIcon(const char* name)
{
    return QIcon(QPixmap::fromImage(platform::Bundle::main().image(QString::fromLatin1(name))));
}

// The image's shape filled with one colour.
QImage inked(const QImage& image, const QColor& ink)
{
    // Premultiplied ARGB lets SourceIn composition work: each pixel keeps the image's alpha and
    // takes the ink's colour, so a grey icon comes out as a solid silhouette in the ink.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), ink);
    // The painter is ended before the image is returned, so painting on the result is finished
    // first.
    painter.end();
    return result;
}

// The style's transport symbols in the ink of the look shown, as the play button draws its
// own; the style's black ones vanish on a dark background.
void inkTransportIcons(QWidget* view, const QList<std::pair<QAbstractButton*, QStyle::StandardPixmap>>& buttons)
{
    // The look is read from the view itself, so the inks follow the appearance shown in this
    // window rather than the desktop's.
    const platform::Appearance appearance = platform::effectiveAppearance(view);
    QColor ink = appearance.secondaryLabelColor();
    QColor disabled = ink;
    // The disabled ink keeps 40% of the normal ink's alpha; for example, an ink with alpha 0.8
    // gives 0.32.
    disabled.setAlphaF(ink.alphaF() * 0.4f);
    for (const auto& [button, symbol] : buttons) {
        // The standard icon is rendered at 32×32 and inked twice, once for Normal and once for
        // Disabled, so a disabled button shows a faded silhouette rather than the style's own
        // greyed image.
        const QImage shape = view->style()->standardIcon(symbol).pixmap(QSize(32, 32)).toImage();
        QIcon icon;
        icon.addPixmap(QPixmap::fromImage(inked(shape, ink)), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(inked(shape, disabled)), QIcon::Disabled);
        button->setIcon(icon);
    }
}

} // namespace

// Nothing is built here; the widgets come from loadView and the observers from viewDidLoad.
PlayerViewController::PlayerViewController(QObject* parent) : platform::ViewController(parent) {}

PlayerViewController::~PlayerViewController()
{
    // The window's sound stops with its controller; the other steps unhook the observers, so that
    // no callback reaches a destroyed controller.
    if (audioPlayer_)
        audioPlayer_->stop();
    timeSliderPressedObserver_.reset();
    timeSliderReleasedObserver_.reset();
    if (appearanceObserver_)
        platform::UserDefaults::standard().removeObserver(appearanceObserver_);
    disconnect(effectiveAppearanceObserver_);
    disconnect(playingObserver_);
    for (const QMetaObject::Connection& action : std::as_const(touchBarActions_))
        disconnect(action);
}

// An image the bundle lacks gives an empty icon; otherwise the image is inked with touchBarInk, as
// the transport icons are.
QIcon PlayerViewController::touchBarImage(const QString& name)
{
    const QImage image = platform::Bundle::main().image(name);
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(inked(image, touchBarInk)));
}

QWidget* PlayerViewController::loadView()
{
    // The form is set up on a visual-effect view, and the widgets it creates are kept as members
    // because every later method reaches them through these pointers.
    auto* view = new platform::VisualEffectView;
    Ui::PlayerView ui;
    ui.setupUi(view);
    visualEffectView = view;
    timeSlider = ui.timeSlider;
    timeElapsedLabel = ui.timeElapsedLabel;
    timeRemainingLabel = ui.timeRemainingLabel;
    playPauseButton = ui.playPauseButton;
    waveformView = ui.waveformView;
    // The player area's height starts at hiddenPlayerHeight; togglePlaylist animates this constant
    // and compares against it to tell whether the pane is shown. The constraint is owned by this
    // controller.
    playerViewHeightConstraint = new platform::LayoutConstraint(ui.playerView, platform::LayoutConstraint::Attribute::Height,
                                                                platform::LayoutConstraint::Relation::Equal,
                                                                hiddenPlayerHeight, this);
    playlistTableView = ui.playlistTableView;
    // Both names refer to the same table, which is its own scroll area; one is used for contents
    // and the other for its height and background.
    playlistScrollView = ui.playlistTableView;
    playlistTitleStackView = ui.playlistTitleStackView;
    shareButton = ui.shareButton;
    // The model is parented to this controller, and setMediaItems feeds it the same list that
    // mediaItems_ holds.
    mediaItemsArrayController = new MediaItemsModel(this);
    playlistTableView->setModel(mediaItemsArrayController);

    QFont title = ui.playlistTitleLabel->font();
    title.setBold(true);
    ui.playlistTitleLabel->setFont(title);
    // A fixed-pitch font keeps the digits the same width, so the labels do not jitter as the time
    // counts.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Empty until the length is known, as tall as with it: the row does not move then.
    for (QLabel* label : {timeElapsedLabel.data(), timeRemainingLabel.data()}) {
        label->setFont(digits);
        label->setMinimumHeight(label->fontMetrics().height());
    }

    QHeaderView* header = playlistTableView->horizontalHeader();
    header->setSectionResizeMode(MediaItemsModel::TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(MediaItemsModel::ArtistColumn, QHeaderView::Stretch);
    // Wide enough for hours; measuring the contents would visit every row of a long list.
    header->setSectionResizeMode(MediaItemsModel::DurationColumn, QHeaderView::Fixed);
    // Sized for "00:00:00" plus 16 pixels of padding.
    header->resizeSection(MediaItemsModel::DurationColumn,
                          playlistTableView->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 16);

    // Play/pause is left out: it draws its own halves and takes its colours itself.
    const QList<std::pair<QAbstractButton*, QStyle::StandardPixmap>> transport = {
        {ui.previousButton, QStyle::SP_MediaSkipBackward},
        {ui.nextButton, QStyle::SP_MediaSkipForward},
        {ui.skipBackButton, QStyle::SP_MediaSeekBackward}};
    inkTransportIcons(view, transport);
    // The lambda holds its own copy of the list, and the connection's context is the view, so it
    // ends when the view goes.
    connect(platform::AppearanceObserver::of(view), &platform::AppearanceObserver::effectiveAppearanceChanged, view,
            [view, transport] { inkTransportIcons(view, transport); });
    ui.skipBackButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Each button hands itself in as the sender, as the action methods take one.
    connect(playPauseButton, &QAbstractButton::clicked, this, [this] { togglePlayPause(playPauseButton); });
    connect(ui.skipBackButton, &QAbstractButton::clicked, this, [this, b = ui.skipBackButton] { skipBack(b); });
    connect(ui.previousButton, &QAbstractButton::clicked, this, [this, b = ui.previousButton] { playPreviousSong(b); });
    connect(ui.nextButton, &QAbstractButton::clicked, this, [this, b = ui.nextButton] { playNextSong(b); });
    // A user move of the slider only updates the labels and the other slider (see setCurrentTime);
    // the player seeks when the slider reports its release.
    connect(timeSlider, &TimeSliderView::userValueChanged, this, [this] { setCurrentTime(timeSlider); });
    // Kept so that updateTransport can enable the skip-back button only while a player exists.
    skipBackButton_ = ui.skipBackButton;
    // Enabled with the transport's state, as the menu's items are.
    const auto updateSongButtons = [this, previous = ui.previousButton, next = ui.nextButton] {
        previous->setEnabled(canPlayPrevious());
        next->setEnabled(canPlayNext());
    };
    connect(this, &PlayerViewController::canPlayNextChanged, this, updateSongButtons);
    connect(this, &PlayerViewController::isPlaylistChanged, this, updateSongButtons);
    // The first call sets the buttons' state before any signal arrives.
    updateSongButtons();
    updateTransport();
    return view;
}

void PlayerViewController::viewDidLoad()
{
    // setupViews runs before the appearance code below, and it shows a vibrant look at once.
    setupViews();
    // The sharing menu opens while the button is held.
    connect(shareButton, &QAbstractButton::pressed, this, [this] {
        // Pressed rather than clicked, so the sharing menu appears while the button is still held.
        platform::responder::sendAction("share", shareButton, shareButton);
    });

    auto& center = platform::NotificationCenter::defaultCenter();
    // Notification and defaults callbacks may outlive the controller; the QPointer turns them into
    // no-ops after it is destroyed.
    QPointer<PlayerViewController> self(this);
    // The press is posted by the slider and the release by its cell, so the two observations
    // filter on different senders; resetting either observation (as the destructor does)
    // unregisters it.
    timeSliderPressedObserver_ = platform::NotificationObservation(
        center, center.addObserver(
                    TimeSliderNotifications::pressed,
                    [self](const platform::Notification& n) {
                        if (self)
                            self->timeSliderPressed(n);
                    },
                    timeSlider.data()));
    timeSliderReleasedObserver_ = platform::NotificationObservation(
        center, center.addObserver(
                    TimeSliderNotifications::released,
                    [self](const platform::Notification& n) {
                        if (self)
                            self->timeSliderReleased(n);
                    },
                    timeSlider->cell()));
    appearanceObserver_ = platform::UserDefaults::standard().addObserver(platform::UserDefaults::appearanceKey, [self] {
        if (self)
            self->applyAppearance();
    });
    // The desktop's choice arrives a little after start-up; until then the look taken is a guess.
    awaitingSystemChoice_ = !platform::SystemAppearance::shared().portalColorScheme();
    applyAppearance();
    // Only the standard appearance follows the system's later switches; the others take the
    // system's first answer when it comes after the window.
    const auto systemAppearanceChanged = [self] {
        if (!self)
            return;
        const QString stored = platform::UserDefaults::standard().appearance();
        // std::exchange reads the flag and clears it, so only the first signal counts as the first
        // answer.
        const bool first = std::exchange(self->awaitingSystemChoice_, false);
        // Stored Aqua follows every switch; a vibrant look follows none; any other stored name
        // follows only the first answer. For example, DarkAqua stored before the portal answered
        // is corrected once, then stays.
        if (stored == platform::NSAppearanceNameAqua ||
            (first && stored != platform::NSAppearanceNameVibrantDark && stored != platform::NSAppearanceNameVibrantLight))
            self->applySystemAppearance();
    };
    effectiveAppearanceObserver_ = connect(&platform::SystemAppearance::shared(),
                                           &platform::SystemAppearance::effectiveAppearanceChanged, this,
                                           systemAppearanceChanged);
}

void PlayerViewController::setupViews()
{
    // Drops are accepted here, and a MediaTableView also routes them to acceptDrop, which decides
    // between moving a row and inserting files.
    playlistTableView->setAcceptDrops(true);
    playlistTableView->setDragDropMode(QAbstractItemView::DragDrop);
    // Only a MediaTableView gets the drop handler and the unplayable-reason callback; any other
    // table keeps Qt's default drag and drop.
    if (auto* table = qobject_cast<MediaTableView*>(playlistTableView.data())) {
        table->setDropHandler([this](const QMimeData* data, int gap) { return acceptDrop(data, gap); });
        table->setUnplayableReason([this](const MediaItem& item) { return unplayableReason(item); });
    }
    connect(playlistTableView, &QAbstractItemView::doubleClicked, this,
            [this] { tableViewDoubleClick(playlistTableView); });

    // The constant is reset to hidden, so togglePlaylist's first call shows the pane.
    playerViewHeightConstraint->setConstant(hiddenPlayerHeight);
    // Height exactly zero: the playlist starts collapsed, and togglePlaylist swaps this constraint
    // for others as the pane opens and closes.
    playlistHeightConstraint_ = std::make_unique<platform::LayoutConstraint>(
        playlistScrollView, platform::LayoutConstraint::Attribute::Height, platform::LayoutConstraint::Relation::Equal, 0);
    // Auto-fill is needed for the Base and Window colours that showAppearance sets on these
    // widgets to be painted.
    playlistScrollView->setAutoFillBackground(true);
    playlistScrollView->viewport()->setAutoFillBackground(true);

    // The placeholder is a child of the table and lets mouse events through, so clicks and drags
    // reach the rows underneath.
    placeholder_ = new DottedView(playlistScrollView);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QLabel(platform::localized(dropPlaceholderText), placeholder_);
    label->setAlignment(Qt::AlignCenter);
    QPalette gray = label->palette();
    gray.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(gray);
    auto* layout = new QVBoxLayout(placeholder_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label, 0, Qt::AlignCenter);
    // The overlay object is parented to the placeholder and keeps it sized to the table.
    new FloatingOverlay(placeholder_, playlistScrollView);
    // Any change in the number of rows can show or hide the placeholder, hence the count, reset,
    // insert and remove signals.
    connect(mediaItemsArrayController, &MediaItemsModel::countChanged, this, &PlayerViewController::updatePlaceholder);
    connect(mediaItemsArrayController, &QAbstractItemModel::modelReset, this, &PlayerViewController::updatePlaceholder);
    connect(mediaItemsArrayController, &QAbstractItemModel::rowsInserted, this, &PlayerViewController::updatePlaceholder);
    connect(mediaItemsArrayController, &QAbstractItemModel::rowsRemoved, this, &PlayerViewController::updatePlaceholder);
    updatePlaceholder();

    // The vibrant looks at once; the others wait for the observers.
    const QString appearance = platform::UserDefaults::standard().appearance();
    // A vibrant look can be shown before the window exists; the others need the system's answer,
    // which applyAppearance handles after this.
    if (appearance == platform::NSAppearanceNameVibrantDark || appearance == platform::NSAppearanceNameVibrantLight)
        showAppearance(appearance);
}

void PlayerViewController::updatePlaceholder()
{
    // Shown only with zero rows; raise keeps it above the viewport, which is also a child of the
    // table.
    placeholder_->setVisible(mediaItemsArrayController->rowCount() == 0);
    placeholder_->raise();
}

// MARK: Taking the document

Document* PlayerViewController::document() const
{
    return document_;
}

// A represented object that is not a Document is passed to the base class only, and no state here
// changes.
void PlayerViewController::setRepresentedObject(QObject* object)
{
    platform::ViewController::setRepresentedObject(object);
    auto* document = qobject_cast<Document*>(object);
    if (!document)
        return;
    document_ = document;
    // The first item becomes current; an empty list leaves no current item.
    if (const auto& items = document->mediaItems()) {
        setMediaItems(*items);
        setCurrentMediaItem(items->isEmpty() ? nullptr : items->first());
    }
    // A player the document already holds is used as it is; else a pending open is awaited; else
    // the current item's file is opened, and a list of two or more opens the pane.
    if (document->audioPlayer()) {
        setAudioPlayer(document->audioPlayer());
    } else if (const auto& opening = document->playerOpening(); opening && currentMediaItem_) {
        // A file opened as a document that did not answer while it was read.
        awaitOpening(opening, false, std::nullopt);
    } else if (currentMediaItem_) {
        loadCurrentMediaItem();
        // With the pane hidden at this point, the toggle shows it.
        if (mediaItems_.size() > 1)
            togglePlaylist(this);
    }
    // A window with nothing to play still takes the request: it is the one in front.
    scheduleAutoPlay();
}

namespace {
// The window whose automatic start is pending; a later request takes its place.
QPointer<PlayerViewController>& autoPlayRequest()
{
    // A function-local static QPointer: a destroyed controller reads as null, so a stale request
    // cannot match any window.
    static QPointer<PlayerViewController> request;
    return request;
}
} // namespace

void PlayerViewController::scheduleAutoPlay()
{
    // The request is made only when auto-play on open is turned on in the user defaults.
    if (!platform::UserDefaults::standard().boolForKey(UserDefaultKeys::autoPlayOnOpen))
        return;
    // The last writer wins. For example, with two windows opened within 0.1 s, the first window's
    // delayed call finds the second in the slot and does nothing.
    autoPlayRequest() = this;
    // Held by the window, not by the delay: a window closed meanwhile stays silent.
    platform::mainQueue::asyncAfter(0.1, this, [this] {
        if (autoPlayRequest() != this)
            return;
        autoPlayRequest() = nullptr;
        // A ready player starts now; a file still opening is marked to start when it answers; with
        // neither, nothing happens.
        if (currentMediaItem_ && audioPlayer_)
            startPlayer();
        else if (opening_)
            startWhenOpened_ = true;
    });
}

void PlayerViewController::setCurrentMediaItem(std::shared_ptr<MediaItem> item)
{
    // Only a real change of item drops the pending open and its flags; setting the same item again
    // keeps them but still scrolls and refreshes the transport.
    if (item != currentMediaItem_) {
        // A file still to answer was the previous item's.
        opening_.reset();
        startWhenOpened_ = false;
        advanceWhenFailed_.reset();
        disconnect(currentItemObserver_);
        if (item)
            currentItemObserver_ = connect(&MediaItemRowChanges::shared(), &MediaItemRowChanges::rowChanged, this,
                                           [this, current = item.get()](MediaItem* changed) {
                                               if (changed == current)
                                                   currentItemChanged();
                                           });
    }
    currentMediaItem_ = std::move(item);
    // The row is -1 when there is no current item or it is not in the list, and then nothing
    // scrolls.
    const qsizetype row = currentMediaItem_ ? mediaItems_.indexOf(currentMediaItem_) : -1;
    if (row >= 0 && playlistTableView && playlistTableView->model())
        playlistTableView->scrollTo(playlistTableView->model()->index(int(row), 0), QAbstractItemView::EnsureVisible);
    updateTransport();
}

void PlayerViewController::setMediaItems(const QList<std::shared_ptr<MediaItem>>& items)
{
    // The model gets the same list, so the table and mediaItems_ stay in step; isPlaylist_ becomes
    // true from two items, and the signal is emitted even when the list is unchanged.
    mediaItems_ = items;
    if (mediaItemsArrayController)
        mediaItemsArrayController->setItems(items);
    isPlaylist_ = mediaItems_.size() > 1;
    emit isPlaylistChanged();
}

// False with fewer than two items; true with no current item or one missing from the list;
// otherwise false only on the last row. For example, with 3 items and the current item at index 2,
// it is false.
bool PlayerViewController::canPlayNext() const
{
    if (mediaItems_.size() < 2)
        return false;
    const qsizetype index = mediaItems_.indexOf(currentMediaItem_);
    return !currentMediaItem_ || index < 0 || index != mediaItems_.size() - 1;
}

// The mirror of canPlayNext: with two or more items, it is false only when the current item is on
// the first row.
bool PlayerViewController::canPlayPrevious() const
{
    if (mediaItems_.size() < 2)
        return false;
    const qsizetype index = mediaItems_.indexOf(currentMediaItem_);
    return !currentMediaItem_ || index < 0 || index != 0;
}

bool PlayerViewController::canPlay() const
{
    // A player in hand counts even if the item's cached reason says otherwise; without one, the
    // current item must have no unplayable reason.
    return audioPlayer_ || (currentMediaItem_ && unplayableReason(*currentMediaItem_).isEmpty());
}

QString PlayerViewController::unplayableReason(const MediaItem& item) const
{
    // A result cached by takeOpening comes first, and only when the stored item is the same object
    // as the key; otherwise the table's probe decides.
    if (const auto found = loadResults_.constFind(&item); found != loadResults_.cend() && found->item == &item)
        return found->failure;
    return MediaTableView::probedUnplayableReason(item);
}

// MARK: The player

void PlayerViewController::loadCurrentMediaItem(bool start)
{
    // No advance is passed, so a failed open stops at this item instead of moving on.
    loadCurrentMediaItem(start, std::nullopt);
}

// Each pass of the loop tries to open the current item; success, a missing advance, or no next
// playable item ends it, and otherwise the next playable item becomes current and is tried in
// turn.
void PlayerViewController::loadCurrentMediaItem(bool start, std::optional<Advance> advance)
{
    // The current item's file is still to answer (a change of item lets go of its opening):
    // opening it again would only leave one more thread waiting for it.
    if (opening_) {
        // A pending open only has its wishes updated: a second open of the same file would only
        // add another thread waiting for it.
        startWhenOpened_ = start;
        advanceWhenFailed_ = advance;
        return;
    }
    if (audioPlayer_)
        audioPlayer_->stop();
    for (;;) {
        // An item without a file URL (or no item at all) leaves no player, rather than one left
        // over from the previous track.
        if (!currentMediaItem_ || currentMediaItem_->asset().url().isEmpty()) {
            // Nothing to play: the previous track's player must not play on under this row.
            clearAudioPlayer();
            return;
        }
        auto opening = AudioPlayer::createInBackground(currentMediaItem_->asset().url().toLocalFile());
        // An ordinary file answers at once, and its window never shows a moment without a
        // player; one that does not (a stuck mount) is not waited for, nor waited for again
        // after it kept the playlist's reading waiting, nor is the loading of the libraries.
        const bool known = currentMediaItem_->probePending() && document_ && document_->isReadingStalled();
        // Waits for openingWait only when the file is expected to answer, and not at all while
        // stalled or before the decoding libraries have loaded; an open that is not done in time
        // continues in awaitOpening.
        if (!opening->wait(known || !Document::decodingLibrariesLoaded() ? std::chrono::milliseconds(0) : openingWait)) {
            awaitOpening(opening, start, advance);
            return;
        }
        // takeOpening returning true means a player now exists; without an advance, a failure also
        // ends here.
        if (takeOpening(opening, start) || !advance)
            return;
        // An open that reported an error has its reason cached by takeOpening, so nextPlayable
        // skips that item on later passes.
        const qsizetype row = mediaItems_.indexOf(currentMediaItem_);
        const auto next = row < 0 ? nullptr : nextPlayable(row, *advance);
        if (!next)
            return;
        setCurrentMediaItem(next);
    }
}

void PlayerViewController::awaitOpening(const std::shared_ptr<AudioPlayer::Opening>& opening, bool start,
                                        std::optional<Advance> advance)
{
    // The previous track's player must not play on under this row meanwhile.
    clearAudioPlayer();
    // opening_ identifies the open that is still awaited; the callback below ignores any open that
    // has since been replaced or dropped.
    opening_ = opening;
    startWhenOpened_ = start;
    advanceWhenFailed_ = advance;
    // Bound to this controller as context, so the callback is dropped if the controller goes
    // first.
    opening->whenOpened(this, [this, opening] {
        if (opening_ != opening)
            return;
        // The advance is taken and cleared before takeOpening, so a move started by moveOn sets up
        // its own advance rather than reusing this one.
        const std::optional<Advance> failed = std::exchange(advanceWhenFailed_, std::nullopt);
        if (!takeOpening(opening, startWhenOpened_) && failed)
            moveOn(*failed);
    });
    // The rows are repainted, since the table asks unplayableReason, which can change with the
    // cache.
    if (playlistTableView)
        playlistTableView->viewport()->update();
    // With a current item and no player, updateTimeDisplay blanks the labels while the open is
    // pending.
    updateTimeDisplay();
}

bool PlayerViewController::takeOpening(const std::shared_ptr<AudioPlayer::Opening>& opening, bool start)
{
    // The open counts as answered from here, whatever its result, so later calls may open files
    // again.
    opening_.reset();
    startWhenOpened_ = false;
    const std::optional<AudioPlayer::Created> created = opening->result();
    MediaItem* item = currentMediaItem_.get();
    // A missing result or no current item returns false and caches nothing.
    if (!created || !item)
        return false;
    if (*created) {
        loadResults_.insert(item, {item, QString()});
        // The volume carries over from the player being replaced or, after clearAudioPlayer, from
        // carriedVolume_, so a new track plays at the level last chosen.
        if (const std::optional<float> volume = audioPlayer_ ? audioPlayer_->volume() : carriedVolume_)
            (**created)->setVolume(*volume);
        setAudioPlayer(**created);
    } else {
        // A missing file gets its localized text; any other failure gets the error's recovery
        // suggestion, and this text is what unplayableReason then reports for the item.
        const QString reason = opening->fileMissing() ? platform::localized(MediaTableView::missingFileText)
                                                      : created->error().recoverySuggestion();
        loadResults_.insert(item, {item, reason});
        clearAudioPlayer();
    }
    if (playlistTableView)
        playlistTableView->viewport()->update();
    updateTimeDisplay();
    if (audioPlayer_ && start)
        startPlayer();
    // True only when a player now exists, which callers read as success.
    return bool(audioPlayer_);
}

std::shared_ptr<MediaItem> PlayerViewController::nextPlayable(qsizetype row, const Advance& advance) const
{
    // An empty list skips the loop and gives null, so the modulo below never divides by zero.
    const qsizetype count = mediaItems_.size();
    const std::shared_ptr<MediaItem> origin = advance.origin.lock();
    for (qsizetype i = 1; i <= count; ++i) {
        // The double modulo wraps negative steps. For example, with count 4, row 1 and step -1, i
        // = 1 gives index 0, i = 2 gives ((−1 % 4) + 4) % 4 = 3, and i = 4 gives row 1 again.
        const auto& candidate = mediaItems_[((row + advance.step * i) % count + count) % count];
        const bool plays = unplayableReason(*candidate).isEmpty();
        // Reaching the origin ends the walk: it is returned if it plays, else null, so a round
        // never passes the item it started from.
        if (candidate == origin)
            return plays ? candidate : nullptr;
        if (plays)
            return candidate;
    }
    return nullptr;
}

void PlayerViewController::advanceTo(std::shared_ptr<MediaItem> target, const Advance& advance)
{
    // A null target, as nextPlayable gives when nothing plays, leaves the current item as it is.
    if (!target)
        return;
    setCurrentMediaItem(std::move(target));
    // Starts playback and passes the advance, so a failing target moves on in the same direction.
    loadCurrentMediaItem(true, advance);
}

void PlayerViewController::moveOn(const Advance& advance)
{
    // Nothing moves when the current item is not in the list.
    if (const qsizetype row = mediaItems_.indexOf(currentMediaItem_); row >= 0)
        advanceTo(nextPlayable(row, advance), advance);
}

void PlayerViewController::currentItemChanged()
{
    // Row changes matter here only while the current item has no player.
    if (audioPlayer_ || !currentMediaItem_)
        return;
    updateTransport();
    updateTimeDisplay();
    // A probe that gave up on the file being opened: on to the next entry, as a failed
    // open would; a later answer of the file still counts where nothing moves on.
    if (!opening_ || !advanceWhenFailed_ || unplayableReason(*currentMediaItem_).isEmpty())
        return;
    const Advance advance = *std::exchange(advanceWhenFailed_, std::nullopt);
    // Dropping opening_ makes the awaited callback's check fail, so a late answer from this file
    // is ignored.
    opening_.reset();
    moveOn(advance);
}

void PlayerViewController::clearAudioPlayer()
{
    // With no player, only the transport is refreshed, since the item's playability may have
    // changed.
    if (!audioPlayer_) {
        updateTransport(); // the current item may have just failed
        return;
    }
    audioPlayer_->stop();
    // The volume is kept for the next player that takeOpening makes.
    carriedVolume_ = audioPlayer_->volume();
    disconnect(playingObserver_);
    audioPlayer_.reset();
    emit audioPlayerChanged();
    updateTransport();
    // Called directly: the disconnected player can no longer signal, and the buttons must show
    // play.
    playingChanged();
    emit canPlayNextChanged();
    emit canPlayPreviousChanged();
}

void PlayerViewController::updateTransport()
{
    const bool player = bool(audioPlayer_);
    // Play/pause follows canPlay, which can be true without a player; the skip-back button and the
    // time sliders need a player.
    if (playPauseButton)
        playPauseButton->setEnabled(canPlay());
    if (touchBarPlayPauseButton)
        touchBarPlayPauseButton->setEnabled(canPlay());
    for (QWidget* control : {static_cast<QWidget*>(skipBackButton_.data()), static_cast<QWidget*>(timeSlider.data()),
                             static_cast<QWidget*>(touchBarTimeSlider.data())})
        if (control)
            control->setEnabled(player);
}

void PlayerViewController::setAudioPlayer(std::shared_ptr<AudioPlayer> player)
{
    // A null player is ignored; clearing goes through clearAudioPlayer.
    if (!player)
        return; // a player is only ever replaced, never cleared
    audioPlayer_ = std::move(player);
    emit audioPlayerChanged();
    setupAudioPlayer();
}

void PlayerViewController::setupAudioPlayer()
{
    // setupAudioPlayer needs audioPlayer_ set; setupTouchBar reads the player's duration.
    audioPlayer_->setDelegate(this);
    if (timeSlider)
        timeSlider->setMaxValue(audioPlayer_->duration());
    setupTouchBar();
    updateTransport();
    updateTimeDisplay();
    // Only one player's playing signal is connected at a time.
    disconnect(playingObserver_);
    playingObserver_ = connect(audioPlayer_.get(), &AudioPlayer::playingChanged, this, &PlayerViewController::playingChanged);
    // One direct call brings the buttons and the timer in line with the new player's state.
    playingChanged();
    emit canPlayNextChanged();
    emit canPlayPreviousChanged();
}

void PlayerViewController::playingChanged()
{
    // Every row's playing flag is cleared at once; the current row is set again below, after the
    // deferred check.
    for (const auto& item : mediaItems_)
        item->setPlaying(false);
    // The observed player, read again once the code that changed it has returned.
    std::weak_ptr<AudioPlayer> observed = audioPlayer_;
    QPointer<PlayerViewController> self(this);
    // Deferred to the main queue and read through a weak_ptr, so a player replaced or cleared in
    // the meantime reads as not playing.
    platform::mainQueue::async([self, observed] {
        if (!self)
            return;
        const auto player = observed.lock();
        const bool plays = player && player->playing();
        if (self->playPauseButton)
            self->playPauseButton->setButtonState(plays ? PlayButtonState::pause : PlayButtonState::play, true);
        if (self->touchBarPlayPauseButton)
            self->touchBarPlayPauseButton->setIcon(touchBarImage(plays ? QStringLiteral("pause") : QStringLiteral("play")));
        // Each call deletes the old timer, and its ShownWatcher with it, since that watcher is the
        // timer's child.
        delete self->updateUITimer_;
        self->updateUITimer_ = nullptr;
        // The position where it stopped: at the end of a track its whole length, with
        // nothing left.
        if (!plays)
            self->updateTimeDisplay();
        if (plays) {
            if (self->currentMediaItem_)
                self->currentMediaItem_->setPlaying(true);
            self->updateUITimer_ = new QTimer(self);
            self->updateUITimer_->setTimerType(Qt::PreciseTimer);
            connect(self->updateUITimer_, &QTimer::timeout, self, &PlayerViewController::timerFired);
            if (self->timeSlider)
                new ShownWatcher(self->timeSlider->window(), self->updateUITimer_, [self] {
                    if (self && self->updateUITimer_ && self->timeDisplayShown() != self->updateUITimer_->isActive())
                        self->timerFired();
                });
            // The first tick is set by the schedule rather than by a fixed interval.
            self->scheduleTimerFired();
        }
    });
}

void PlayerViewController::startPlayer()
{
    if (!audioPlayer_)
        return;
    // Other windows are paused first, so at most one document plays at a time through this path.
    pauseOtherDocuments();
    audioPlayer_->play();
}

void PlayerViewController::pauseOtherDocuments()
{
    // Only documents of this type that have a window are considered; the player of each such
    // window's first controller is paused.
    for (platform::Document* open : platform::DocumentController::shared().documents()) {
        auto* document = qobject_cast<Document*>(open);
        if (!document || document->windowControllers().isEmpty())
            continue;
        auto* controller = qobject_cast<PlayerViewController*>(document->windowControllers().first()->contentViewController());
        if (controller && controller != this && controller->audioPlayer())
            controller->audioPlayer()->pause();
    }
}

// MARK: Transport

void PlayerViewController::togglePlayPause(QObject*)
{
    // A playing player pauses; a paused one resumes through startPlayer, which first pauses the
    // other windows.
    if (audioPlayer_ && audioPlayer_->playing()) {
        audioPlayer_->pause();
        return;
    }
    if (audioPlayer_) {
        audioPlayer_->pause();
        startPlayer();
    } else if (opening_) {
        startWhenOpened_ = true;
    } else if (currentMediaItem_ && canPlay()) {
        // A current item dropped into an empty list gets its player when first started.
        loadCurrentMediaItem(true);
    }
}

void PlayerViewController::rewind(QObject*)
{
    // Without a player nothing seeks, but the labels are still refreshed.
    if (audioPlayer_) {
        audioPlayer_->pause();
        audioPlayer_->seek(0);
    }
    updateTimeDisplay();
}

void PlayerViewController::skipBack(QObject*)
{
    // Ten seconds before the slider's position; for example, 25 s gives 15 s, and near the start
    // the target goes below zero and is passed to seek as it is.
    const double target = (timeSlider ? timeSlider->doubleValue() : 0.0) - 10;
    if (audioPlayer_) {
        audioPlayer_->pause();
        audioPlayer_->seek(target);
    }
    updateTimeDisplay();
}

void PlayerViewController::playWithMediaItem(QObject* item)
{
    // The item is matched by object identity; one that is not in this list is ignored.
    const auto found = std::find_if(mediaItems_.cbegin(), mediaItems_.cend(),
                                    [item](const auto& candidate) { return candidate.get() == item; });
    if (found == mediaItems_.cend())
        return;
    setCurrentMediaItem(*found);
    loadCurrentMediaItem(true);
}

void PlayerViewController::deleteItem(QObject* sender)
{
    auto* senderItem = qobject_cast<MediaItem*>(sender);
    qsizetype row = -1;
    // Without a MediaItem sender, the lowest selected row is removed; for example, with rows 4 and
    // 2 selected, row 2 goes, and only that one.
    if (!senderItem) {
        if (!playlistTableView || !playlistTableView->selectionModel())
            return;
        for (const QModelIndex& index : playlistTableView->selectionModel()->selectedRows())
            row = row < 0 ? index.row() : std::min<qsizetype>(row, index.row());
        if (row < 0)
            return;
    }
    if (audioPlayer_)
        audioPlayer_->stop();
    // The undo step captures the list before it changes.
    registerUndo();
    QList<std::shared_ptr<MediaItem>> items = mediaItems_;
    if (senderItem) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [senderItem](const auto& candidate) { return candidate.get() == senderItem; });
        if (found != items.end())
            items.erase(found);
    } else if (row < items.size()) {
        items.removeAt(row);
    }
    setMediaItems(items);
    // Whichever track went, the first becomes current.
    setCurrentMediaItem(items.isEmpty() ? nullptr : items.first());
    // With the list empty, no player is left playing; otherwise the first item is loaded but not
    // started.
    if (!currentMediaItem_) {
        // The removed track's player must not play on.
        clearAudioPlayer();
        updateTimeDisplay();
    } else {
        loadCurrentMediaItem();
    }
}

QMenu* PlayerViewController::sharingServicesMenu(const QList<QUrl>& items, MediaItem* target, QWidget* parent)
{
    auto* menu = new QMenu(sharingServicesTitle, parent);
    // The services are parented to the menu and live as long as it does; with no services, the
    // menu is deleted and null is returned.
    const QList<platform::SharingService*> services = platform::SharingService::sharingServicesForItems(items, menu);
    if (services.isEmpty()) {
        delete menu;
        return nullptr;
    }
    menu->setObjectName(QStringLiteral("sharingServicesMenu"));
    menu->setWindowTitle(menu->title());
    for (platform::SharingService* service : services) {
        platform::log(service->title());
        QAction* item = menu->addAction(service->image(), service->title());
        item->setData(QVariant::fromValue<QObject*>(service));
        // The target item is made each service's delegate; the QPointer below skips the share if
        // the item is gone when the action fires.
        service->setDelegate(target);
        QPointer<MediaItem> shared(target);
        connect(item, &QAction::triggered, menu, [shared, item] {
            if (shared)
                shared->shareWithMenuItem(item);
        });
    }
    return menu;
}

void PlayerViewController::share(QObject*)
{
    if (!currentMediaItem_ || currentMediaItem_->asset().url().isEmpty())
        return;
    QMenu* menu = sharingServicesMenu({currentMediaItem_->asset().url()}, currentMediaItem_.get(), view());
    if (!menu)
        return;
    // The menu and its services live while it shows; the chosen one is performed first.
    connect(menu, &QMenu::aboutToHide, menu, [menu] { QTimer::singleShot(0, menu, [menu] { menu->deleteLater(); }); });
    menu->popup(QCursor::pos());
}

void PlayerViewController::registerUndo()
{
    // Without a document or an undo stack, nothing is recorded.
    Document* owner = document();
    if (!owner || !owner->undoManager())
        return;
    QPointer<PlayerViewController> self(this);
    // The list is captured by value, and undoing restores it whole through setMediaItems.
    owner->undoManager()->push(new PlaylistUndoCommand([self, previous = mediaItems_] {
        if (self)
            self->setMediaItems(previous);
    }));
}

bool PlayerViewController::acceptDrop(const QMimeData* data, int gap)
{
    // A row dragged within the playlist is moved; files are inserted; anything else is refused.
    if (mediaItemRows::hasRowData(data)) {
        // Only the first dragged row moves; its index is taken in this window's list.
        const std::optional<qint64> source = mediaItemRows::draggedRow(data);
        // A missing or out-of-range row index refuses the drop.
        if (!source || *source >= mediaItems_.size())
            return false;
        moveItems(mediaItems_[*source], *source, gap);
        return true;
    }
    const std::optional<QStringList> paths = mediaItemRows::droppedFilePaths(data);
    if (!paths)
        return false;
    const QStringList files = mediaItemRows::addableFiles(*paths);
    // The rows come as the files are read, in the drop's order, as one edit; they end when
    // their rows are gone (undone or removed).
    auto last = std::make_shared<std::weak_ptr<MediaItem>>();
    auto* reader = new mediaItemRows::DroppedFilesReader(files, [this, gap, last](const auto& added) {
        // The first batch goes at the drop's gap; each later one goes right after the previous
        // batch's last row. If that row has left the list, indexOf gives −1, so at becomes 0 and
        // the batch is refused.
        qsizetype at = gap;
        if (auto previous = last->lock()) {
            at = mediaItems_.indexOf(previous) + 1;
            if (at == 0)
                return false;
        }
        // Only the first batch opens a new undo step, so the whole drop undoes as one edit.
        insertDroppedItems(added, at, last->expired());
        *last = added.back();
        return true;
    }, this);
    // A short drop is read while its files answer, so that one with nothing to play is
    // refused; a file that does not answer (a stuck mount) is not waited for, nor is a
    // large drop.
    if (files.size() > Document::readBeforeShowing || !reader->readWhileAnswering(Document::quietReadingWait))
        return true;
    return !last->expired();
}

void PlayerViewController::insertDroppedItems(const std::vector<std::shared_ptr<MediaItem>>& added, qsizetype gap,
                                              bool newEdit)
{
    if (newEdit)
        registerUndo();
    QList<std::shared_ptr<MediaItem>> items = mediaItems_;
    // The gap is clamped to the list; for example, a gap of 9 with 5 items appends at 5, and the
    // items keep their order.
    qsizetype at = std::clamp<qsizetype>(gap, 0, items.size());
    for (const auto& item : added)
        items.insert(at++, item);
    setMediaItems(items);
    // The new current item gets its player when it is next started or loaded.
    if (!currentMediaItem_)
        setCurrentMediaItem(added.front());
}

void PlayerViewController::moveItems(const std::shared_ptr<MediaItem>& item, qsizetype source, qsizetype gap)
{
    registerUndo();
    // The move goes ahead only when the source is in range and still holds the same item;
    // mediaItemRows::moved works out the new order.
    if (source < 0 || source >= mediaItems_.size() || mediaItems_[source] != item)
        return;
    setMediaItems(mediaItemRows::moved(mediaItems_, source, gap));
}

void PlayerViewController::prepareForSegue(platform::Segue& segue, QObject* sender)
{
    auto* popover = qobject_cast<CustomPopoverSegue*>(&segue);
    // Only the export popover segue, when it is a CustomPopoverSegue, is prepared here.
    if (segue.identifier() != SegueIdentifiers::showExportPopover || !popover)
        return;
    if (const auto anchor = CustomPopoverSegue::anchorRectForSender(sender, view()))
        popover->setAnchorRect(*anchor);
    // A row's Export… exports that row's track, whichever is current.
    auto* cell = qobject_cast<MediaItemCellView*>(sender);
    auto* popup = qobject_cast<ExportPopupViewController*>(segue.destinationController());
    // A row's cell as sender sets the exported file to that row's URL; other senders leave the
    // popup's file as it is.
    if (cell && popup && cell->objectValue())
        popup->setExportedFile(cell->objectValue()->asset().url());
}

// Next and Previous go to the nearest entry that plays, round the list and back to the
// current one at the latest; where none plays, nothing changes.
void PlayerViewController::playNextSong(QObject*)
{
    // Next needs two or more items and a current one.
    if (mediaItems_.size() >= 2 && currentMediaItem_)
        moveOn({1, currentMediaItem_});
}

void PlayerViewController::playPreviousSong(QObject*)
{
    // With a single item, the walk comes straight back to the current item, which is reloaded if
    // it plays.
    if (currentMediaItem_)
        moveOn({-1, currentMediaItem_});
}

void PlayerViewController::tableViewDoubleClick(QObject*)
{
    // The playing state is read before the pause below, so the new item starts only if the old one
    // was playing.
    const bool wasPlaying = audioPlayer_ && audioPlayer_->playing();
    if (!playlistTableView || !playlistTableView->selectionModel())
        return;
    const QModelIndexList rows = playlistTableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // The row clicked last, as the table reports its selected row.
    const QModelIndex current = playlistTableView->currentIndex();
    // The last selected row is the default; the current index wins when it is among the selected
    // rows.
    int row = rows.last().row();
    for (const QModelIndex& index : rows)
        if (current.isValid() && index.row() == current.row())
            row = current.row();
    if (row < 0 || row >= mediaItems_.size())
        return;
    if (audioPlayer_)
        audioPlayer_->pause();
    setCurrentMediaItem(mediaItems_[row]);
    loadCurrentMediaItem(wasPlaying);
}

void PlayerViewController::pause()
{
    if (audioPlayer_)
        audioPlayer_->pause();
}

void PlayerViewController::seek(const platform::Notification& notification)
{
    auto* cell = qobject_cast<TimeSliderCellObject*>(notification.object.value<QObject*>());
    if (cell && audioPlayer_)
        audioPlayer_->seek(cell->doubleValue());
}

void PlayerViewController::audioPlayerDidFinishPlaying(AudioPlayer* player, bool)
{
    // On to the next entry that plays, round to the one that ended; where none plays
    // (its file gone meanwhile), playback stops instead of going round for ever.
    if (mediaItems_.size() < 2 || !currentMediaItem_)
        return;
    // The end is told a little before it is heard, and the next entry's load stops this
    // player, which drops what the device still holds: it starts once the track was heard
    // whole, unless the user went elsewhere or played it again meanwhile.
    const auto held = std::chrono::milliseconds(
        audioPlayer_.get() == player ? std::llround(1000.0 * player->secondsStillToBeHeard()) : 0);
    // The delay is the sound still to be heard, in milliseconds (for example, 0.25 s gives 250
    // ms); a player that is no longer current gives zero, which moves on at once.
    if (held <= std::chrono::milliseconds(0)) {
        moveOn({1, currentMediaItem_});
        return;
    }
    QTimer::singleShot(held, this, [this, ended = std::weak_ptr(audioPlayer_), origin = std::weak_ptr(currentMediaItem_)] {
        const std::shared_ptr<AudioPlayer> endedPlayer = ended.lock();
        // Moves on only if the same player is still current and stopped, and the same item is
        // still current.
        if (endedPlayer && endedPlayer == audioPlayer_ && !endedPlayer->playing() && currentMediaItem_ == origin.lock())
            moveOn({1, currentMediaItem_});
    });
}

void PlayerViewController::audioPlayerDidChangeVolume(AudioPlayer*, float volume)
{
    // Keeps the touch bar's volume slider in step with volume changes.
    if (touchBarVolumeSlider)
        touchBarVolumeSlider->setDoubleValue(double(volume));
}

// MARK: Touch bar

void PlayerViewController::setupTouchBar()
{
    // Works only in a DocumentWindowController's window that has a touch bar with both the volume
    // popover and the time item.
    platform::Window* window = viewWindow();
    auto* windowController = window ? qobject_cast<DocumentWindowController*>(window->windowController()) : nullptr;
    platform::TouchBar* bar = windowController ? windowController->touchBar() : nullptr;
    if (!bar)
        return;
    using Identifiers = TouchBarItemIdentifiers;
    auto* volumePopover = qobject_cast<platform::PopoverTouchBarItem*>(bar->itemForIdentifier(Identifiers::volumePopover));
    auto* timeItem = qobject_cast<platform::SliderTouchBarItem*>(bar->itemForIdentifier(Identifiers::timeSlider));
    if (!volumePopover || !timeItem)
        return;

    // Each control has one target: this controller, through the latest connection only.
    for (const QMetaObject::Connection& action : std::as_const(touchBarActions_))
        disconnect(action);
    touchBarActions_.clear();

    auto* volumeItem = qobject_cast<platform::SliderTouchBarItem*>(
        volumePopover->popoverTouchBar()->itemForIdentifier(Identifiers::volumeSlider));
    touchBarVolumeSlider = volumeItem ? volumeItem->slider() : nullptr;
    if (platform::ValueSlider* volume = touchBarVolumeSlider) {
        // The range 0 to 1 matches the float volume that setVolume passes to the player.
        volume->setMaxValue(1.0);
        touchBarActions_.append(
            connect(volume, &platform::ValueSlider::userValueChanged, this, [this, volume] { setVolume(volume); }));
    }

    auto* playPauseItem = qobject_cast<platform::CustomTouchBarItem*>(bar->itemForIdentifier(Identifiers::playPauseItem));
    touchBarPlayPauseButton = playPauseItem ? qobject_cast<QAbstractButton*>(playPauseItem->view()) : nullptr;
    if (QAbstractButton* button = touchBarPlayPauseButton)
        touchBarActions_.append(
            connect(button, &QAbstractButton::clicked, this, [this, button] { togglePlayPause(button); }));

    touchBarTimeSlider = timeItem->slider();
    if (platform::ValueSlider* time = touchBarTimeSlider) {
        // audioPlayer_ is set here, because this is only reached from setupAudioPlayer.
        time->setMaxValue(audioPlayer_->duration());
        touchBarActions_.append(
            connect(time, &platform::ValueSlider::userValueChanged, this, [this, time] { setCurrentTime(time); }));
    }

    const auto labelOf = [bar](const QString& identifier) -> QLabel* {
        auto* item = qobject_cast<platform::CustomTouchBarItem*>(bar->itemForIdentifier(identifier));
        return item ? qobject_cast<QLabel*>(item->view()) : nullptr;
    };
    // Labels that are missing stay null, and the time-display code skips null labels.
    touchBarTimeElapsedLabel = labelOf(Identifiers::timeElapsed);
    touchBarTimeRemainingLabel = labelOf(Identifiers::timeRemaining);
}

// MARK: Time display

void PlayerViewController::timerFired()
{
    // Each tick refreshes the display and sets the next tick, so the interval follows the
    // position.
    updateTimeDisplay();
    scheduleTimerFired();
}

bool PlayerViewController::timeDisplayShown() const
{
    const QWidget* window = timeSlider ? timeSlider->window() : nullptr;
    // No slider or no window counts as shown, so the timer keeps running.
    return !window || (window->isVisible() && !window->isMinimized());
}

// The next tick comes when something shown changes: a label's second or the slider's
// pixel, at most every tenth of a second; none while the window cannot be seen (showing
// it again ticks at once).
void PlayerViewController::scheduleTimerFired()
{
    if (!updateUITimer_)
        return;
    // Hidden or minimized, the timer stops; ShownWatcher restarts it through timerFired when the
    // window shows again.
    if (!timeDisplayShown()) {
        updateUITimer_->stop();
        return;
    }
    const double elapsed = audioPlayer_ ? std::max(audioPlayer_->lastCurrentTime(), 0.0) : 0.0;
    const double left = audioPlayer_ ? std::max(audioPlayer_->duration() - elapsed, 0.0) : 0.0;
    // The time until seconds next reaches a multiple of step.
    const auto untilNext = [](double seconds, double step) { return step - std::fmod(seconds, step); };
    // The labels show whole seconds: the elapsed one counts up, the remaining one down.
    double next = std::min(untilNext(elapsed, 1.0), left - std::floor(left));
    if (timeSlider && audioPlayer_ && audioPlayer_->duration() > 0 && timeSlider->width() > 0)
        next = std::min(next, untilNext(elapsed, audioPlayer_->duration() / timeSlider->width()));
    // The margin is added to the delay, which is then kept between shortestDisplayTick and 1000
    // ms, so the timer waits at most a second.
    const auto milliseconds = static_cast<int>(std::clamp(next * 1000.0 + displayTickMargin, double(shortestDisplayTick), 1000.0));
    updateUITimer_->start(milliseconds);
}

void PlayerViewController::updateTimeDisplay()
{
    const double elapsed = audioPlayer_ ? audioPlayer_->currentTime() : 0.0;
    // The remaining time is negative for display: a 200 s track at 50 s gives −150.
    const double remaining = audioPlayer_ ? -(audioPlayer_->duration() - elapsed) : -0.0;
    // A current item without a player, one that cannot play or one whose file is still
    // opening, has no times to show (and the last track's go): its length is not known.
    const bool blank = currentMediaItem_ && !audioPlayer_;
    QPointer<PlayerViewController> self(this);
    // The values are taken now, and the labels are set on the next turn of the main queue.
    platform::mainQueue::async([self, elapsed, remaining, blank] {
        if (!self)
            return;
        self->updateTimeLabels(elapsed, remaining);
        // The labels are cleared after being set, so a blank state wins over the zeros just
        // written.
        if (blank)
            for (QLabel* label : {self->timeElapsedLabel.data(), self->timeRemainingLabel.data(),
                                  self->touchBarTimeElapsedLabel.data(), self->touchBarTimeRemainingLabel.data()})
                if (label)
                    label->clear();
    });
}

void PlayerViewController::updateTimeLabels(double elapsed, double remaining)
{
    if (timeElapsedLabel)
        timeElapsedLabel->setText(formattedTime(elapsed));
    if (timeRemainingLabel)
        timeRemainingLabel->setText(formattedTime(remaining));
    if (timeSlider)
        timeSlider->setDoubleValue(elapsed);
    if (touchBarTimeElapsedLabel)
        touchBarTimeElapsedLabel->setText(formattedTime(elapsed));
    if (touchBarTimeRemainingLabel)
        touchBarTimeRemainingLabel->setText(formattedTime(remaining));
    if (touchBarTimeSlider)
        touchBarTimeSlider->setDoubleValue(elapsed);
}

void PlayerViewController::setCurrentTime(QObject* sender)
{
    // Only QSlider senders count; the slider moved is copied to the other one.
    auto* slider = qobject_cast<QSlider*>(sender);
    if (!slider)
        return;
    double position = 0;
    if (timeSlider && slider == timeSlider.data()) {
        position = timeSlider->doubleValue();
        if (touchBarTimeSlider)
            touchBarTimeSlider->setDoubleValue(position);
    } else {
        position = touchBarTimeSlider ? touchBarTimeSlider->doubleValue() : 0.0;
        if (timeSlider)
            timeSlider->setDoubleValue(position);
    }
    // Without a player, the sliders are synced but the labels stay as they are; the player itself
    // is not seeked here, which waits for the release.
    if (!audioPlayer_)
        return;
    const QString elapsed = formattedTime(position);
    const QString remaining = formattedTime(-(audioPlayer_->duration() - position));
    for (QLabel* label : {timeElapsedLabel.data(), touchBarTimeElapsedLabel.data()})
        if (label)
            label->setText(elapsed);
    for (QLabel* label : {timeRemainingLabel.data(), touchBarTimeRemainingLabel.data()})
        if (label)
            label->setText(remaining);
}

void PlayerViewController::setVolume(QObject* sender)
{
    if (!audioPlayer_ || !sender)
        return;
    // A doubleValue property is taken as the volume as it is; otherwise a QSlider's range is
    // mapped to 0–1. For example, with min 0, max 100 and value 25, the volume is 0.25.
    const QVariant value = sender->property("doubleValue");
    if (value.isValid())
        audioPlayer_->setVolume(float(value.toDouble()));
    else if (auto* slider = qobject_cast<QSlider*>(sender); slider && slider->maximum() > slider->minimum())
        audioPlayer_->setVolume(float(slider->value() - slider->minimum()) / float(slider->maximum() - slider->minimum()));
}

void PlayerViewController::timeSliderPressed(const platform::Notification&)
{
    // Pressing the slider pauses playback; the release then seeks to the cell's value.
    if (audioPlayer_)
        audioPlayer_->pause();
}

void PlayerViewController::timeSliderReleased(const platform::Notification& notification)
{
    seek(notification);
}

// MARK: Appearance

void PlayerViewController::applyAppearance()
{
    // A choice remembered for the window is dropped: the stored appearance is being applied
    // afresh.
    pendingWindowAppearance_.clear();
    const QString name = platform::UserDefaults::standard().appearance();
    if (name == platform::NSAppearanceNameVibrantDark || name == platform::NSAppearanceNameVibrantLight) {
        // The window takes the vibrant look from its own controller.
        showAppearance(name);
        return;
    }
    applySystemAppearance();
}

void PlayerViewController::applySystemAppearance()
{
    const QString match = platform::SystemAppearance::shared().effectiveAppearance().bestMatchFromAppearancesWithNames(
        {platform::NSAppearanceNameAqua, platform::NSAppearanceNameDarkAqua});
    // Any match other than Aqua or DarkAqua changes nothing.
    if (match != platform::NSAppearanceNameAqua && match != platform::NSAppearanceNameDarkAqua)
        return;
    // Before the view is in its window, the window takes the look when it first shows.
    pendingWindowAppearance_.clear();
    if (platform::Window* window = viewWindow())
        platform::setAppearance(window, match);
    else
        pendingWindowAppearance_ = match;
    showAppearance(match);
}

void PlayerViewController::viewWillAppear()
{
    if (platform::Window* window = viewWindow(); window && !pendingWindowAppearance_.isEmpty())
        platform::setAppearance(window, pendingWindowAppearance_);
    // Used once: cleared whether or not a window took it.
    pendingWindowAppearance_.clear();
}

void PlayerViewController::showAppearance(const QString& name)
{
    platform::setAppearance(visualEffectView, name);
    const std::optional<platform::Appearance> appearance = platform::Appearance::named(name);
    // A dark appearance gives Colors::background and any other gives white, set as both Base and
    // Window so the table and its viewport match.
    const QColor background = appearance && appearance->isDark() ? Colors::background : Colors::white;
    for (QWidget* widget : {static_cast<QWidget*>(playlistScrollView.data()), playlistTableView->viewport()}) {
        if (!widget)
            continue;
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Base, background);
        palette.setColor(QPalette::Window, background);
        widget->setPalette(palette);
    }
}

// MARK: Playlist pane

QAbstractButton* PlayerViewController::playlistButton(QObject* sender) const
{
    // A button sender is used directly; otherwise the first direct child of the window's first
    // titlebar accessory view, if it is a button.
    if (auto* button = qobject_cast<QAbstractButton*>(sender))
        return button;
    platform::Window* window = viewWindow();
    if (!window || window->titlebarAccessoryViewControllers().isEmpty())
        return nullptr;
    QWidget* accessory = window->titlebarAccessoryViewControllers().first()->view();
    const auto children = accessory->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : qobject_cast<QAbstractButton*>(children.first());
}

void PlayerViewController::replacePlaylistHeightConstraint(platform::LayoutConstraint::Relation relation, double constant)
{
    // The old constraint is destroyed before the new one is made, so two height constraints never
    // act on the table at once.
    playlistHeightConstraint_.reset();
    playlistHeightConstraint_ = std::make_unique<platform::LayoutConstraint>(
        playlistScrollView, platform::LayoutConstraint::Attribute::Height, relation, constant);
}

void PlayerViewController::togglePlaylist(QObject* sender)
{
    // Calling view() makes sure loadView has run before the widgets are touched.
    view();
    // A toggle while the pane moves first lets the running move arrive.
    if (auto* running = qobject_cast<QAbstractAnimation*>(playlistAnimation_.data()))
        running->setCurrentTime(running->totalDuration());

    QAbstractButton* button = playlistButton(sender);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(playlistTitleStackView->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(playlistTitleStackView);
        playlistTitleStackView->setGraphicsEffect(fade);
    }
    // The direction comes from the player area's height: at hiddenPlayerHeight the pane is shown,
    // otherwise it is hidden.
    const bool show = playerViewHeightConstraint->constant() == hiddenPlayerHeight;
    if (show) {
        fade->setOpacity(0);
        playlistTitleStackView->setVisible(true);
    } else {
        // When hiding, the current height is remembered for the next show, and the constraint
        // becomes ≤ so it can shrink towards zero.
        lastPlaylistScrollViewHeight = playlistScrollView->height();
        replacePlaylistHeightConstraint(platform::LayoutConstraint::Relation::LessThanOrEqual, lastPlaylistScrollViewHeight);
    }

    // All three animations share one duration and easing curve, so the player area, the heading's
    // fade and the list's height move together.
    auto* group = new QParallelAnimationGroup(this);
    const auto animate = [group](QObject* target, const char* property, double to) {
        auto* animation = new QPropertyAnimation(target, property, group);
        animation->setDuration(playlistAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(to);
        group->addAnimation(animation);
    };
    if (button)
        button->setIcon(bundleIcon(show ? "upArrow" : "downArrow"));
    animate(playerViewHeightConstraint, "constant", show ? shownPlayerHeight : hiddenPlayerHeight);
    animate(fade, "opacity", show ? 1.0 : 0.0);
    animate(playlistHeightConstraint_.get(), "constant", show ? lastPlaylistScrollViewHeight : 0.0);
    connect(group, &QAbstractAnimation::finished, this, [this, show] {
        if (show) {
            // Shown, the heading needs no fade: an effect left on it paints from a cache
            // that a resize of the window (a restored frame) can leave blank.
            if (playlistTitleStackView)
                playlistTitleStackView->setGraphicsEffect(nullptr);
            // Once shown, the list may grow but not shrink below minimumPlaylistHeight; once
            // hidden, it is held at exactly zero.
            replacePlaylistHeightConstraint(platform::LayoutConstraint::Relation::GreaterThanOrEqual, minimumPlaylistHeight);
        } else
            replacePlaylistHeightConstraint(platform::LayoutConstraint::Relation::Equal, 0);
        emit playlistToggled();
    });
    playlistAnimation_ = group;
    // The group deletes itself when it stops.
    group->start(QAbstractAnimation::DeleteWhenStopped);
    // A window not shown yet opens at its size: one that grows in its first moments on
    // screen races the window manager's placing of it (X11 has it moved to the corner).
    if (!view()->window()->isVisible())
        group->setCurrentTime(group->totalDuration());
}

// MARK: Menus

bool PlayerViewController::validateMenuItem(QAction* item)
{
    const QByteArray action = platform::responder::actionOf(item);
    // Delete needs a selected row and more than one item, so this menu item never empties the
    // list; actions not listed here are disabled.
    if (action == "deleteItem")
        return playlistTableView && playlistTableView->selectionModel() &&
               !playlistTableView->selectionModel()->selectedRows().isEmpty() && mediaItems_.size() > 1;
    if (action == "togglePlayPause")
        return canPlay();
    if (action == "rewind" || action == "skipBack")
        return bool(audioPlayer_);
    if (action == "playNextSong")
        return canPlayNext();
    if (action == "playPreviousSong")
        return canPlayPrevious();
    return false;
}
