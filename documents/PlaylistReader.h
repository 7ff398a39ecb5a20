#pragma once

#include "documents/ExtendedM3U.h"
#include "engine/MediaItem.h"

#include <QList>
#include <QUrl>
#include <memory>

// The media items of a playlist's entries, in file order. The files are probed and their
// tags read on worker threads, a few entries ahead of the main thread, which makes each
// item from its probe and gives it the entry's title and artist; every item lives on the
// main thread and is complete when this returns. Main thread only.
QList<std::shared_ptr<MediaItem>> makeMediaItems(const QList<ExtendedM3U::Entry>& entries);

// An entry's path as a file URL: a relative path is taken relative to the process's
// current directory, never to the playlist's folder.
QUrl entryUrl(const QString& path);
