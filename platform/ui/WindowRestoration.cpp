/*
 * Keeps a table of restorer functions keyed by restoration class, writes one archive entry for
 * each visible restorable window, and reads the file back at launch to reopen the windows.
 * saveSoon merges requests into one delayed saveNow through a flag and a generation counter.
 * restoreAll holds the restoring flag for its whole loop, so windows moving and changing as they
 * come back cannot trigger a save. Entries with a document reopen through the document controller;
 * the rest go to the restorer registered for their class.
 */
#include "platform/ui/WindowRestoration.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "platform/ui/StateCoder.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform::windowRestoration {

namespace {

const QString windowClass = QStringLiteral("RestorableWindow");

QHash<QString, Restorer>& restorers()
{
    static QHash<QString, Restorer> table;
    return table;
}

bool& saveScheduled()
{
    static bool scheduled = false;
    return scheduled;
}

// Which scheduled save is the pending one: a save made at once in the meantime calls off
// the one scheduled before it, which must not save at the time a later one asked for.
unsigned& scheduledSave()
{
    static unsigned generation = 0;
    return generation;
}

// While windows come back, their own changes must not overwrite what is being read.
bool& restoring()
{
    static bool value = false;
    return value;
}

QVariantList frameOf(const QWidget* w)
{
    const QRect g = w->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void applyFrame(Window* window, const QVariant& frame)
{
    const QVariantList f = frame.toList();
    if (f.size() != 4)
        return;
    window->setStoredFrame(f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble());
}

void restoreInto(Window* window, const QVariantMap& entry)
{
    if (!window)
        return;
    applyFrame(window, entry.value(QStringLiteral("frame")));
    if (WindowController* controller = window->windowController())
        controller->restoreState(StateCoder(entry.value(QStringLiteral("state")).toMap()));
}

} // namespace

void registerRestorationClass(const QString& name, Restorer restorer)
{
    // A second registration under the same name replaces the first.
    restorers().insert(name, std::move(restorer));
}

QString stateFilePath()
{
    // An unset or empty variable falls back to ~/.local/state, as the XDG base directory rule
    // says.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/audio-wendle/windows.archive");
}

void saveNow()
{
    // Cleared first, so a delayed save still pending finds the flag false and does nothing.
    saveScheduled() = false;
    if (restoring())
        return;
    QVariantList entries;
    for (QWidget* w : Application::shared().windows()) {
        auto* window = qobject_cast<Window*>(w);
        if (!window || !window->isVisible() || !window->isRestorable())
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("identifier"), window->identifier());
        entry.insert(QStringLiteral("restorationClass"), window->restorationClass());
        entry.insert(QStringLiteral("frame"), frameOf(window));
        WindowController* controller = window->windowController();
        // Only local files are recorded, because restoreAll reopens only local paths that still
        // exist.
        if (controller && controller->document() && controller->document()->fileURL().isLocalFile())
            entry.insert(QStringLiteral("document"), controller->document()->fileURL().toString());
        StateCoder coder;
        if (controller)
            controller->encodeRestorableState(coder);
        entry.insert(QStringLiteral("state"), coder.values());
        // An entry with neither a document nor a restoration class has no way back at launch, so
        // it is dropped even after its state was encoded.
        if (!entry.value(QStringLiteral("document")).isValid() && window->restorationClass().isEmpty())
            continue;
        entries.append(entry);
    }
    // Back to front, so restoring in order leaves the front window in front.
    std::reverse(entries.begin(), entries.end());
    const QString path = stateFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile replaces the file only at commit, so a failed open or write leaves the previous
    // archive whole.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(KeyedArchiver::archivedData(entries));
    file.commit();
}

void saveSoon()
{
    // A request while one is pending adds nothing: ten changes within a second give a single save,
    // one second after the first change.
    if (saveScheduled() || restoring() || Application::shared().isTerminating())
        return;
    saveScheduled() = true;
    // The generation captured here must still be the newest when the timer fires; a later schedule
    // otherwise owns the save.
    mainQueue::asyncAfter(1.0, [generation = ++scheduledSave()] {
        if (saveScheduled() && generation == scheduledSave())
            saveNow();
    });
}

void restoreAll()
{
    QFile file(stateFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto root = KeyedUnarchiver::unarchive(file.readAll(), {});
    // A missing, unreadable or non-list archive restores nothing.
    if (!root || root->typeId() != QMetaType::QVariantList)
        return;
    restoring() = true;
    for (const QVariant& value : root->toList()) {
        const QVariantMap entry = value.toMap();
        const QString document = entry.value(QStringLiteral("document")).toString();
        if (!document.isEmpty()) {
            const QUrl url(document);
            // A document moved or deleted since the last session is skipped.
            if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
                continue;
            DocumentController::shared().openDocumentWithContentsOfURL(
                url, true, [entry](Document* opened, bool, const Error*) {
                    if (!opened || opened->windowControllers().isEmpty())
                        return;
                    // The saved frame and state go to the window of the document's first window
                    // controller.
                    restoreInto(opened->windowControllers().first()->window(), entry);
                });
            continue;
        }
        const QString restorationClass = entry.value(QStringLiteral("restorationClass")).toString();
        const auto restorer = restorers().value(restorationClass);
        if (!restorer)
            continue;
        restorer(entry.value(QStringLiteral("identifier")).toString(), StateCoder(entry.value(QStringLiteral("state")).toMap()),
                 [entry](Window* window) {
                     restoreInto(window, entry);
                     // A restorer may hand back no window; restoreInto ignores null, and only a
                     // real window is brought to the front.
                     if (window)
                         window->makeKeyAndOrderFront();
                 });
    }
    // Saves asked for during the loop were dropped rather than queued.
    restoring() = false;
}

void discard()
{
    // Removing a file that does not exist does nothing; the next save writes a fresh one.
    QFile::remove(stateFilePath());
}

} // namespace platform::windowRestoration
