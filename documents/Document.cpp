#include "documents/Document.h"

#include "app/AppDelegate.h"
#include "documents/DocumentWindowController.h"
#include "documents/ExtendedM3U.h"
#include "documents/PlaylistReader.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/foundation/LazyLibraries.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Window.h"

#include <QDir>
#include <QFileInfo>

Document::Document(QObject* parent) : platform::Document(parent) {}

PlayerViewController* Document::playerViewController() const
{
    const auto controllers = windowControllers();
    return controllers.isEmpty() ? nullptr
                                 : qobject_cast<PlayerViewController*>(controllers.first()->contentViewController());
}

QObject* Document::playerViewControllerObject() const
{
    return playerViewController();
}

bool Document::defaultDecodingLibrariesLoaded()
{
    return platform::lazyLibraries::loaded(platform::lazyLibraries::Group::Decoding);
}

bool Document::isReadingMediaItems() const
{
    return loader_ && !loader_->isFinished();
}

std::expected<void, platform::Error> Document::readFromURL(const QUrl& url, const QString&)
{
    const QString path = url.toLocalFile();
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"vob")
        return std::unexpected(platform::Error::app(platform::localized(couldntOpenFileText)));

    if (extension != u"m3u") {
        // A playlist of one, read as a playlist's entries are: its tags by a probe, its
        // player on a thread of its own, neither waited for when the file does not answer.
        auto item = platform::makeMainThreadShared<MediaItem>(url, MediaItem::Unprobed{});
        mediaItems_ = QList<std::shared_ptr<MediaItem>>{item};
        auto opening = AudioPlayer::createInBackground(path);
        delete loader_;
        loader_ = new PlaylistLoader(*mediaItems_, {}, this);
        connect(loader_, &PlaylistLoader::finished, this, &Document::mediaItemsRead);
        // A file that is not there answers at once (its folder does): never a window for it.
        const bool missing = !QFileInfo::exists(path);
        const std::chrono::milliseconds wait = missing                    ? std::chrono::hours(1)
                                               : decodingLibrariesLoaded() ? PlayerViewController::openingWait
                                                                           : std::chrono::milliseconds(0);
        if (!opening->wait(wait)) {
            playerOpening_ = opening;
            opening->whenOpened(this, [this, opening] { playerOpened(opening); });
            return {};
        }
        auto player = *opening->result();
        if (!player)
            return std::unexpected(player.error());
        audioPlayer_ = *player;
        loader_->waitUntilFinished(quietReadingWait);
        takeTitle();
        return {};
    }

    const auto bytes = ExtendedM3U::readBytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    const QList<ExtendedM3U::Entry> entries = ExtendedM3U::read(*bytes);
    mediaItems_ = makeUnprobedItems(entries, QFileInfo(path).absolutePath());
    delete loader_;
    loader_ = new PlaylistLoader(*mediaItems_, entries, this);
    connect(loader_, &PlaylistLoader::finished, this, &Document::mediaItemsRead);
    if (entries.size() <= readBeforeShowing && decodingLibrariesLoaded()) {
        loader_->waitUntilFinished(quietReadingWait);
        readingStalled_ = !loader_->isFinished();
    }
    return {};
}

void Document::takeTitle()
{
    if (const auto title = audioPlayer_->metadata().constFind(QStringLiteral("title"));
        title != audioPlayer_->metadata().constEnd())
        setDisplayName(*title);
}

void Document::playerOpened(const std::shared_ptr<AudioPlayer::Opening>& opening)
{
    if (playerOpening_ != opening)
        return;
    playerOpening_.reset();
    const std::optional<AudioPlayer::Created> created = opening->result();
    if (!created)
        return;
    if (*created) {
        audioPlayer_ = **created;
        takeTitle();
        return;
    }
    // The file alone cannot play: as when that is known before the window shows, the error
    // names it and no window stays, unless the window has been given more to play since.
    const PlayerViewController* controller = playerViewController();
    if (!controller || controller->mediaItems() != *mediaItems_ || controller->audioPlayer() || isDocumentEdited())
        return;
    close();
    platform::DocumentController::shared().presentError(created->error(), nullptr,
                                                        QDir::toNativeSeparators(fileURL().toLocalFile()));
}

std::expected<QByteArray, platform::Error> Document::dataOfType(const QString& type)
{
    if (type == platform::DocumentController::anyFileTypeName)
        return std::unexpected(platform::Error::app(platform::localized(couldntSaveFileText)));
    // The window's live list; without a window what was read, and never an empty file in
    // place of a list that was never there.
    QList<std::shared_ptr<MediaItem>> items;
    if (const PlayerViewController* controller = playerViewController())
        items = controller->mediaItems();
    else if (mediaItems_)
        items = *mediaItems_;
    else
        return std::unexpected(platform::Error::app(platform::localized(couldntSaveFileText)));

    // What has been read by now counts; a file that does not answer is not waited for.
    if (loader_)
        loader_->waitUntilFinished(std::chrono::milliseconds(0));
    QList<ExtendedM3U::Track> tracks;
    tracks.reserve(items.size());
    for (const auto& item : items) {
        const QUrl& url = item->asset().url();
        // A Windows path not found here stays as listed, for the machine that has it.
        const bool asListed = !item->playlistEntry().isNull() &&
                              (!url.isLocalFile() || item->probePending() ||
                               item->asset().failure() == MediaAsset::Failure::missingFile);
        const QString path = asListed ? item->playlistEntry() : url.toLocalFile();
        // An entry not read is written as it was listed: the stand-ins it shows meanwhile
        // (its file's name, "Unknown") would come back as names over the file's own.
        std::optional<PlaylistLoader::ListedNames> listed = loader_ ? loader_->unreadNames(*item) : std::nullopt;
        if (!listed && item->probePending())
            listed.emplace();
        if (listed) {
            tracks.append({std::nullopt, listed->first.value_or(QString()), listed->second.value_or(QString()), path});
        } else if (item->asset().failure() == MediaAsset::Failure::missingFile) {
            // Nothing was read of a file that is not there: its length is unknown, and the
            // stand-ins would come back over its own tags once it is.
            const bool named = !item->namesAreStandIns();
            tracks.append({std::nullopt, named ? item->title() : QString(), named ? item->artist() : QString(), path});
        } else
            tracks.append({item->duration(), item->title(), item->artist(), path});
    }
    return ExtendedM3U::write(tracks);
}

void Document::makeWindowControllers()
{
    DocumentWindowController* controller = DocumentWindowController::instantiate();
    if (auto* content = qobject_cast<PlayerViewController*>(controller->contentViewController()))
        content->setRepresentedObject(this);
    if (AppDelegate* delegate = AppDelegate::shared(); delegate && delegate->welcomeWindowController())
        delegate->welcomeWindowController()->close();
    addWindowController(controller);
    controller->showWindow(this);
}

void Document::removeWindowController(platform::WindowController* controller)
{
    platform::Document::removeWindowController(controller);
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate)
        return;
    const bool welcome = platform::UserDefaults::standard().boolForKey(UserDefaultKeys::showWelcomeWindowAtLaunch);
    // The delegate is asked, not this document, which may be gone by then.
    platform::mainQueue::asyncAfter(0.5, delegate, [delegate, welcome] {
        if (welcome)
            delegate->showWelcomeWindow();
        else
            delegate->showOpenDialog();
    });
}
