#pragma once

#include "documents/PlayButton.h"
#include "documents/TimeSlider.h"
#include "documents/WaveformView.h"
#include "documents/PlayerControlling.h"
#include "engine/AudioPlayer.h"
#include "engine/AudioPlayerDelegate.h"
#include "engine/MediaItem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ViewController.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

class QAbstractButton;
class QMenu;
class QMimeData;
class QLabel;
class QTableView;
class QTimer;
class Document;
class DottedView;
class MediaItemsModel;

// The items of the document window's touch bar, as the player controller finds them.
struct TouchBarItemIdentifiers {
    static inline const QString playPauseItem = QStringLiteral("playPauseItem");
    static inline const QString timeElapsed = QStringLiteral("timeElapsed");
    static inline const QString timeSlider = QStringLiteral("timeSlider");
    static inline const QString timeRemaining = QStringLiteral("timeRemaining");
    static inline const QString volumePopover = QStringLiteral("volumePopover");
    // In the popover's own bar.
    static inline const QString volumeSlider = QStringLiteral("volumeSlider");
};

// The window's own controls; one line each to change.
using TimeSliderView = TimeSlider;
using TimeSliderCellObject = TimeSliderCell;
using PlayButtonView = PlayButton;
using WaveformViewWidget = WaveformView;

// The content of every document window: the current item and its player, the transport,
// the time display, the playlist table and the playlist pane. The only delegate of the
// players.
class PlayerViewController : public platform::ViewController, public AudioPlayerDelegate, public PlayerControlling {
    Q_OBJECT
    Q_PROPERTY(bool isPlaylist READ isPlaylist NOTIFY isPlaylistChanged)
    Q_PROPERTY(bool canPlayNext READ canPlayNext NOTIFY canPlayNextChanged)
    Q_PROPERTY(bool canPlayPrevious READ canPlayPrevious NOTIFY canPlayPreviousChanged)
    Q_PROPERTY(QObject* audioPlayer READ audioPlayerObject NOTIFY audioPlayerChanged)

public:
    // Player area heights with the playlist hidden and shown, the first height of a shown
    // playlist (and the least), and the length of the pane's animation.
    static constexpr double hiddenPlayerHeight = 122;
    static constexpr double shownPlayerHeight = 170;
    static constexpr double minimumPlaylistHeight = 192;
    static constexpr int playlistAnimationMs = 250;
    static inline const QString mediaItemRowTypeName = QStringLiteral("MediaItemRowType");
    static inline const QString dropPlaceholderText = QStringLiteral("Drag audio files here!");

    explicit PlayerViewController(QObject* parent = nullptr);
    ~PlayerViewController() override;

    void setRepresentedObject(QObject* object) override;

    // Outlets.
    QPointer<QWidget> visualEffectView;
    QPointer<TimeSliderView> timeSlider;
    QPointer<QLabel> timeElapsedLabel;
    QPointer<QLabel> timeRemainingLabel;
    QPointer<PlayButtonView> playPauseButton;
    QPointer<WaveformViewWidget> waveformView;
    platform::LayoutConstraint* playerViewHeightConstraint = nullptr;
    QPointer<QTableView> playlistTableView;
    QPointer<QWidget> playlistTitleStackView;
    QPointer<QTableView> playlistScrollView; // the table scrolls itself
    QPointer<MediaItemsModel> mediaItemsArrayController;
    QPointer<QAbstractButton> shareButton;

    // Found in the window's touch bar each time a player is attached; none until then.
    QPointer<QAbstractButton> touchBarPlayPauseButton;
    QPointer<QLabel> touchBarTimeElapsedLabel;
    QPointer<QLabel> touchBarTimeRemainingLabel;
    QPointer<platform::ValueSlider> touchBarTimeSlider;
    QPointer<platform::ValueSlider> touchBarVolumeSlider;

    // The touch bar's ink, light on its dark strip whatever the window's look; its images
    // are drawn in it.
    static inline const QColor touchBarInk = QColor(0xf2, 0xf2, 0xf4);
    static QIcon touchBarImage(const QString& name);

    platform::LayoutConstraint* playlistScrollViewHeightConstraint() const { return playlistHeightConstraint_.get(); }
    double lastPlaylistScrollViewHeight = minimumPlaylistHeight;
    const QString mediaItemRowType = mediaItemRowTypeName;
    DottedView* dropPlaceholder() const { return placeholder_; }

    Document* document() const;
    bool isPlaylist() const { return isPlaylist_; }
    const QList<std::shared_ptr<MediaItem>>& mediaItems() const { return mediaItems_; }
    void setMediaItems(const QList<std::shared_ptr<MediaItem>>& items);
    std::shared_ptr<MediaItem> currentMediaItem() const { return currentMediaItem_; }
    // Also scrolls the item's row into view.
    void setCurrentMediaItem(std::shared_ptr<MediaItem> item);
    const std::shared_ptr<AudioPlayer>& audioPlayer() const override { return audioPlayer_; }
    QObject* audioPlayerObject() const { return audioPlayer_.get(); }
    void setAudioPlayer(std::shared_ptr<AudioPlayer> player);
    QTimer* updateUITimer() const { return updateUITimer_; }

    bool canPlayNext() const;
    bool canPlayPrevious() const;
    // Play can start something: a player, or a current item not yet known to fail.
    bool canPlay() const;
    // Why the item cannot play, from its last load or else its probe; empty when it can as
    // far as is known.
    QString unplayableReason(const MediaItem& item) const;

    // Starts the player 0.1 s later when the preference asks for it. The latest request
    // of all windows wins, so of windows opened or restored together only the last, the
    // front one, starts.
    void scheduleAutoPlay();

    // Makes the current item's player, off the interface thread: an ordinary file has it
    // before this returns, one whose file does not answer at once gets it when it does.
    // With start, the player starts once made.
    void loadCurrentMediaItem(bool start = false);
    // Whether the current item's file has not answered yet.
    bool isOpeningPlayer() const { return bool(opening_); }
    // How long an opening is waited for before the window goes on without it. Only a file
    // that does not answer is told by time; tests of ordinary files, on a loaded machine,
    // wait longer so that they never meet it.
    static constexpr std::chrono::milliseconds defaultOpeningWait{250};
    static inline std::chrono::milliseconds openingWait = defaultOpeningWait;
    void updateTimeDisplay();
    void updateTimeLabels(double elapsed, double remaining);

    // AudioPlayerDelegate.
    void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) override;
    void audioPlayerDidChangeVolume(AudioPlayer* player, float volume) override;

public slots:
    void togglePlayPause(QObject* sender = nullptr);
    void rewind(QObject* sender = nullptr);
    void skipBack(QObject* sender = nullptr);
    void playNextSong(QObject* sender = nullptr);
    void playPreviousSong(QObject* sender = nullptr);
    void playWithMediaItem(QObject* item) override;
    // The sharing-services menu for the current track's file, at the pointer.
    void share(QObject* sender = nullptr);
    // Removes a track (delete:): the sender when it is a MediaItem, else the lowest
    // selected row; undoable through the document.
    void deleteItem(QObject* sender = nullptr) override;
    void tableViewDoubleClick(QObject* sender = nullptr);
    void togglePlaylist(QObject* sender = nullptr);
    void setCurrentTime(QObject* sender);
    void setVolume(QObject* sender);
    void pause();
    void seek(const platform::Notification& notification);
    void timerFired();
    Q_INVOKABLE bool validateMenuItem(QAction* item);

signals:
    void isPlaylistChanged();
    void canPlayNextChanged();
    void canPlayPreviousChanged();
    void audioPlayerChanged();
    // After every show or hide of the playlist has finished animating.
    void playlistToggled();

public:
    // A drop on the playlist into the gap (0 to the count): a dragged row moves there,
    // dropped audio files are added there. Answers whether it was taken; a drop of more files
    // than a playlist reads before showing is taken at once and its rows fill in.
    bool acceptDrop(const QMimeData* data, int gap);
    void moveItems(const std::shared_ptr<MediaItem>& item, qsizetype source, qsizetype gap);
    // Dropped files' items into the gap; a new edit registers its undo action first.
    void insertDroppedItems(const std::vector<std::shared_ptr<MediaItem>>& added, qsizetype gap, bool newEdit);

    // A menu titled "Sharing Services" with one item per service that can share the
    // items, in the platform's order; none when there is no service.
    static QMenu* sharingServicesMenu(const QList<QUrl>& items, MediaItem* target, QWidget* parent);
    static inline const QString sharingServicesTitle = QStringLiteral("Sharing Services");

    // Points the export popover at the control that asked for it.
    void prepareForSegue(platform::Segue& segue, QObject* sender) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void setupViews();
    void setupAudioPlayer();
    void setupTouchBar();
    void playingChanged();
    void applyAppearance();
    void applySystemAppearance();
    // The look of the window's content and the playlist's backgrounds for that appearance.
    void showAppearance(const QString& name);
    void timeSliderPressed(const platform::Notification& notification);
    void timeSliderReleased(const platform::Notification& notification);
    void replacePlaylistHeightConstraint(platform::LayoutConstraint::Relation relation, double constant);
    QAbstractButton* playlistButton(QObject* sender) const;
    // Every start of this window's player first pauses the other documents' players.
    void startPlayer();
    void pauseOtherDocuments();
    // No player for the current item: it could not be made, or there is no item.
    void clearAudioPlayer();
    // After a failed load, where to go on: a step through the list, round to the entry
    // the user or the end of a track started from, that one last.
    struct Advance {
        int step = 1;
        std::weak_ptr<MediaItem> origin;
    };
    // Makes the target current and loads it, started; none: nothing changes.
    void advanceTo(std::shared_ptr<MediaItem> target, const Advance& advance);
    // After the current item failed: on to the next entry that plays.
    void moveOn(const Advance& advance);
    // The first entry after the row in the step's direction that can play as far as is
    // known, the origin last; none when none does.
    std::shared_ptr<MediaItem> nextPlayable(qsizetype row, const Advance& advance) const;
    void loadCurrentMediaItem(bool start, std::optional<Advance> advance);
    // Goes on without a player until the current item's file answers.
    void awaitOpening(const std::shared_ptr<AudioPlayer::Opening>& opening, bool start, std::optional<Advance> advance);
    // Takes the answer of the current item's file; whether a player was made.
    bool takeOpening(const std::shared_ptr<AudioPlayer::Opening>& opening, bool start);
    // A change of the current item's row: its probe may have just decided it cannot play.
    void currentItemChanged();
    // Enables what needs a player, after every change of player.
    void updateTransport();
    // The display timer's next tick, or none while the window is hidden.
    void scheduleTimerFired();
    bool timeDisplayShown() const;
    static constexpr int shortestDisplayTick = 100; // milliseconds
    static constexpr double displayTickMargin = 5;  // milliseconds past a change
    // One undo action holding the list as it is now.
    void registerUndo();
    void updatePlaceholder();

    QPointer<Document> document_;
    bool isPlaylist_ = false;
    QList<std::shared_ptr<MediaItem>> mediaItems_;
    std::shared_ptr<MediaItem> currentMediaItem_;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    QTimer* updateUITimer_ = nullptr;
    std::unique_ptr<platform::LayoutConstraint> playlistHeightConstraint_;
    DottedView* placeholder_ = nullptr;
    QMetaObject::Connection playingObserver_;
    platform::NotificationObservation timeSliderPressedObserver_;
    platform::NotificationObservation timeSliderReleasedObserver_;
    platform::UserDefaults::ObserverId appearanceObserver_ = 0;
    QMetaObject::Connection effectiveAppearanceObserver_;
    bool awaitingSystemChoice_ = false;
    QString pendingWindowAppearance_;
    // The touch-bar controls' actions, replaced whenever the controls are found again.
    QList<QMetaObject::Connection> touchBarActions_;
    QPointer<QObject> playlistAnimation_;
    QPointer<QAbstractButton> skipBackButton_;
    // The volume of the last player, for the next one when the window has none meanwhile.
    std::optional<float> carriedVolume_;
    // How the latest load of each item went: empty when it played, else why not.
    struct LoadResult {
        QPointer<MediaItem> item;
        QString failure;
    };
    QHash<const MediaItem*, LoadResult> loadResults_;
    // The current item's player while its file has not answered, and what then.
    std::shared_ptr<AudioPlayer::Opening> opening_;
    bool startWhenOpened_ = false;
    std::optional<Advance> advanceWhenFailed_;
    QMetaObject::Connection currentItemObserver_;
};
