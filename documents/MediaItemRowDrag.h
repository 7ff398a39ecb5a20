#pragma once

#include "documents/PlaylistReader.h"
#include "platform/foundation/IndexSet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUndoCommand>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class MediaItem;
class QMimeData;

// The playlist's drag and drop: rows dragged inside a table travel as a keyed archive of
// a list holding one index set, under the type "MediaItemRowType"; files come from the
// file manager as a URI list.
namespace mediaItemRows {

inline const QString rowType = QStringLiteral("MediaItemRowType");
// What the table accepts besides rows: the file manager's URI list.
inline const QString fileURLType = QStringLiteral("text/uri-list");

// The drag's data: the archive as the only type.
std::unique_ptr<QMimeData> dragData(const platform::IndexSet& rows);
// The row archive of the drop, when there is one; nothing for another payload.
bool hasRowData(const QMimeData* data);
// The lowest index of the archive's first set; none when unreadable, not a list of
// index sets, empty, or of an empty set, or beyond the bounds below.
std::optional<qint64> draggedRow(const QMimeData* data);
// A drag of every row of a few hundred thousand stays well inside; anything larger, or
// expanding to more values, is refused before it is decoded.
constexpr qsizetype maximumRowDataSize = 4 << 20;
constexpr std::uint64_t maximumRowDataObjects = 1 << 20;

// Where a row dragged from s lands when dropped into the gap r: r − 1 when s lies above
// the gap, else r; at most the end of the shortened list.
qsizetype destinationIndex(qsizetype source, qsizetype gap, qsizetype shortenedCount);

template <class T>
QList<T> moved(QList<T> list, qsizetype source, qsizetype gap)
{
    if (source < 0 || source >= list.size())
        return list;
    T item = list.takeAt(source);
    list.insert(destinationIndex(source, gap, list.size()), item);
    return list;
}

// The local files of a URI-list drop, in order; none when the drop holds no such list.
std::optional<QStringList> droppedFilePaths(const QMimeData* data);
// The dropped files that may be added: playlists (".m3u" in any case) are skipped.
QStringList addableFiles(const QStringList& paths);
// Reads the addable files of a drop in parallel while the window goes on, and hands
// the items of those that hold playable audio to `take`, in the drop's order, a batch at a
// time, on the main thread; `take` answers whether it wants more. Deletes itself when done.
class DroppedFilesReader : public QObject {
public:
    using Take = std::function<bool(const std::vector<std::shared_ptr<MediaItem>>&)>;
    DroppedFilesReader(const QStringList& files, Take take, QObject* parent);

    // Hands over here and now what the files give while their answers keep coming: gives
    // up once none has come for the quiet time (a file that does not answer is left to its
    // probe's limit) and hands the rest over later. Whether everything was handed over;
    // then the reader is on its way out.
    bool readWhileAnswering(std::chrono::milliseconds quiet);

private:
    // With all, every item that has arrived in order, not a share of the main thread.
    void read(bool all = false);

    Take take_;
    std::unique_ptr<MediaProbes> probes_;
    std::vector<QUrl> urls_;
    std::map<std::size_t, std::optional<MediaAsset>> arrived_;
    std::size_t next_ = 0;
};

} // namespace mediaItemRows

// One playlist edit on the document's undo stack; the action puts the list back as it
// was. Nothing can be redone: the command leaves the stack as it is undone, and pushing
// it changes nothing (the edit itself is made by its owner).
class PlaylistUndoCommand : public QUndoCommand {
public:
    explicit PlaylistUndoCommand(std::function<void()> undoAction);
    void undo() override;
    void redo() override {}

private:
    std::function<void()> undoAction_;
};
