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
// Relative entries are taken in the playlist's folder.
QList<std::shared_ptr<MediaItem>> makeMediaItems(const QList<ExtendedM3U::Entry>& entries, const QString& folder);

// What an entry's line names. A path, absolute or taken in the playlist's folder; a
// "file:" URL (percent-decoded, "localhost" or no host) as the local file it names; any
// other URL as itself, which no probe opens. A line of legacy text names the file its
// bytes name when that file exists.
QUrl entryUrl(const ExtendedM3U::Entry& entry, const QString& folder);
QUrl entryUrl(const QString& line, const QString& folder);
