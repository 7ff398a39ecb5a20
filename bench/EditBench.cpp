// wendle-bench edit FILE.m3u: opens the playlist offscreen, waits until every entry is read,
// then times what a user does to a long list in its window: select all, delete, undo and
// redo it, page and wheel through the rows, drag a selection of rows, drop files, save. Each is printed
// in milliseconds beside its anchor in the same process: a plain QTableView over a bare
// model of as many rows, given the same keys and wheel, a reset of its rows for each edit,
// and for the save a decode and encode of the saved text. Only one of the dragged rows
// moves, as in the window. Then 2000 files dropped into the middle: the time until all are
// in and the longest turn of the event loop meanwhile.
#include "app/DurationTransformer.h"
#include "bench/Bench.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/PlayerViewController.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTableView>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The anchor's rows: text made on demand, as cheap as a model can be.
class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QString::number(index.row())) : QVariant();
    }
    void reset(int rows)
    {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }

private:
    int rows_;
};

// Runs the step and the repaint it causes.
double timed(QTableView& table, const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    table.viewport()->repaint();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

void key(QTableView& table, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&table, &press);
}

void wheel(QTableView& table)
{
    const QPointF at(10, 10);
    QWheelEvent event(at, table.viewport()->mapToGlobal(at), {}, QPoint(0, -120 * 3), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(table.viewport(), &event);
}

void selectRows(QTableView& table, int first, int count)
{
    QItemSelection selection(table.model()->index(first, 0),
                             table.model()->index(first + count - 1, table.model()->columnCount() - 1));
    table.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

int runEdit(const QStringList& args)
{
    if (args.size() != 1 || !QFileInfo(args.first()).isFile()) {
        std::fprintf(stderr, "usage: wendle-bench edit FILE.m3u\n");
        return 2;
    }
    registerDocumentScenes();
    platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);
    bench::QuietStderr quiet;
    platform::Document* opened = nullptr;
    platform::DocumentController::shared().openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath()), true,
        [&](platform::Document* document, bool, const platform::Error*) { opened = document; });
    auto* document = qobject_cast<Document*>(opened);
    if (!document || !document->playerViewController())
        return 1;
    platform::Window* window = document->windowControllers().first()->window();
    while (!window->isVisible())
        QCoreApplication::processEvents();
    while (document->isReadingMediaItems())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    PlayerViewController* controller = document->playerViewController();
    QTableView& table = *controller->playlistTableView;
    const int rows = table.model()->rowCount();
    table.setFocus();

    QTableView anchor;
    BareModel bare(rows);
    anchor.setModel(&bare);
    anchor.resize(table.size());
    anchor.show();
    QCoreApplication::processEvents();

    const auto report = [](const char* name, double ours, double bare) {
        std::printf("edit %s_ms=%.2f anchor_ms=%.2f\n", name, ours, bare);
        std::fflush(stdout);
    };
    report("select_all", timed(table, [&] { key(table, Qt::Key_A, Qt::ControlModifier); }),
           timed(anchor, [&] { key(anchor, Qt::Key_A, Qt::ControlModifier); }));
    report("delete", timed(table, [&] { controller->deleteItem(); }), timed(anchor, [&] { bare.reset(rows - 1); }));
    report("undo", timed(table, [&] { document->undoManager()->undo(); }), timed(anchor, [&] { bare.reset(rows); }));
    report("redo", timed(table, [&] { document->undoManager()->redo(); }), timed(anchor, [&] { bare.reset(rows); }));
    double ours = 0;
    double theirs = 0;
    for (int i = 0; i < 20; ++i) {
        ours += timed(table, [&] { key(table, Qt::Key_PageDown); });
        theirs += timed(anchor, [&] { key(anchor, Qt::Key_PageDown); });
    }
    report("page_down", ours / 20, theirs / 20);
    ours = theirs = 0;
    for (int i = 0; i < 20; ++i) {
        ours += timed(table, [&] { wheel(table); });
        theirs += timed(anchor, [&] { wheel(anchor); });
    }
    report("wheel", ours / 20, theirs / 20);
    const int first = rows / 2;
    selectRows(table, first, std::min(500, rows - first));
    selectRows(anchor, first, std::min(500, rows - first));
    report("drag_500", timed(table, [&] {
        std::unique_ptr<QMimeData> data(table.model()->mimeData(table.selectionModel()->selectedIndexes()));
        controller->acceptDrop(data.get(), 3);
    }), timed(anchor, [&] { bare.reset(rows); }));
    report("end", timed(table, [&] { key(table, Qt::Key_End); }), timed(anchor, [&] { key(anchor, Qt::Key_End); }));
    // Files dropped into the middle: they come in as they are read, a share of the main
    // thread at a time; the longest turn of the event loop is what a user feels.
    QTemporaryDir dropped;
    const QString source = document->mediaItems() && !document->mediaItems()->isEmpty()
                               ? document->mediaItems()->first()->asset().url().toLocalFile()
                               : QString();
    QList<QUrl> files;
    for (int i = 0; i < 2000 && !source.isEmpty(); ++i) {
        const QString name = dropped.filePath(QStringLiteral("d%1.flac").arg(i));
        if (QFile::link(source, name))
            files.append(QUrl::fromLocalFile(name));
    }
    if (!files.isEmpty()) {
        QMimeData data;
        data.setUrls(files);
        const qsizetype before = controller->mediaItems().size();
        double longest = 0;
        QElapsedTimer total;
        total.start();
        controller->acceptDrop(&data, int(before / 2));
        while (controller->mediaItems().size() < before + files.size() && total.elapsed() < 120000) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        }
        const double ms = total.nsecsElapsed() / 1e6;
        // The anchor: as many rows inserted into the bare table in one go.
        const double bareInsert = timed(anchor, [&] { bare.reset(rows + int(files.size())); });
        std::printf("edit drop_%lld_ms=%.1f longest_turn_ms=%.1f anchor_ms=%.2f\n", static_cast<long long>(files.size()),
                    ms, longest, bareInsert);
    }

    QByteArray saved;
    const double save = timed(table, [&] { saved = document->dataOfType(platform::DocumentController::playlistTypeName).value_or(QByteArray()); });
    report("save", save, timed(anchor, [&] { saved = QString::fromUtf8(saved).toUtf8(); }));
    document->close();
    return 0;
}

bench::Register reg("edit", runEdit);

} // namespace
