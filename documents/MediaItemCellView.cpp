/*
 * Acts for one playlist row, parented to the table, and resolves that row's MediaItem through a
 * persistent index that follows row moves. play and remove forward to the window's content
 * controller, but only when that controller implements PlayerControlling. reveal needs only the
 * item's local file. exportItem performs a segue from that controller with this cell as sender.
 * The button frames apply the row delegate's static geometry to the row's current visual rect.
 */
#include "documents/MediaItemCellView.h"

#include "documents/MediaItemRowDelegate.h"
#include "documents/MediaTableView.h"
#include "documents/PlayerControlling.h"
#include "engine/AppDefinitions.h"
#include "engine/MediaItem.h"
#include "platform/services/FileManager.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

MediaItemCellView::MediaItemCellView(MediaTableView* table, const QPersistentModelIndex& index)
    : QObject(table)
    , table_(table)
    , index_(index)
{
}

MediaItem* MediaItemCellView::objectValue() const
{
    // After its row is removed the persistent index turns invalid, so a stale cell returns null
    // rather than another row's item.
    if (!index_.isValid())
        return nullptr;
    return qobject_cast<MediaItem*>(index_.data(MediaTableView::mediaItemRole).value<QObject*>());
}

QRect MediaItemCellView::actionButtonFrame() const
{
    if (!table_ || !index_.isValid())
        return {};
    return MediaItemRowDelegate::actionButtonRect(table_->visualRect(index_));
}

QRect MediaItemCellView::playButtonFrame() const
{
    if (!table_ || !index_.isValid())
        return {};
    return MediaItemRowDelegate::playButtonRect(table_->visualRect(index_));
}

platform::ViewController* MediaItemCellView::windowController() const
{
    auto* window = table_ ? qobject_cast<platform::Window*>(table_->window()) : nullptr;
    platform::ViewController* content = window ? window->contentViewController() : nullptr;
    // Returns the controller only when the dynamic_cast succeeds, so play and remove can cast
    // again without a null check.
    return dynamic_cast<PlayerControlling*>(content) ? content : nullptr;
}

void MediaItemCellView::play(QObject*)
{
    MediaItem* item = objectValue();
    platform::ViewController* controller = windowController();
    if (item && controller)
        dynamic_cast<PlayerControlling*>(controller)->playWithMediaItem(item);
}

void MediaItemCellView::remove(QObject*)
{
    MediaItem* item = objectValue();
    platform::ViewController* controller = windowController();
    if (item && controller)
        dynamic_cast<PlayerControlling*>(controller)->deleteItem(item);
}

void MediaItemCellView::reveal(QObject*)
{
    MediaItem* item = objectValue();
    // Empty URLs and non-file URLs do nothing; only a local path can be shown in the file manager.
    if (!item || item->asset().url().isEmpty() || !item->asset().url().isLocalFile())
        return;
    platform::revealInFileManager(item->asset().url().toLocalFile());
}

void MediaItemCellView::exportItem(QObject*)
{
    // Without a player controller in the window, nothing happens.
    if (platform::ViewController* controller = windowController())
        controller->performSegue(SegueIdentifiers::showExportPopover, this);
}
