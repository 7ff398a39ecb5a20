/*
 * Keeps two process-wide tables keyed by identifier, one of scene factories and one of segue
 * entries. Instantiating looks up a factory, calls it and stamps the identifier on the controller
 * it made; a missing scene or a null result ends the program through defect. performSegue joins
 * the tables: it finds the entry, asks the source whether to go ahead, makes the destination
 * through the "Main" storyboard, builds a plain or custom Segue, lets the source prepare it, and
 * then Segue::perform shows the destination according to its controller class and the segue's
 * kind.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/Log.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

#include <QHash>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

struct SegueEntry {
    QString destination;
    Storyboard::SegueKind kind;
    Storyboard::SegueFactory custom;
};

// A function-local static is built on its first call, so registration works whatever order other
// files' static initialisers run in.
QHash<QString, Storyboard::Factory>& scenes()
{
    static QHash<QString, Storyboard::Factory> table;
    return table;
}

QHash<QString, SegueEntry>& segues()
{
    static QHash<QString, SegueEntry> table;
    return table;
}

// The message is flushed before abort, because abort is not required to flush stdio buffers and
// the diagnostic could otherwise be lost.
[[noreturn]] void defect(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
    std::abort();
}

} // namespace

Storyboard Storyboard::storyboardWithName(const QString& name)
{
    return Storyboard(name);
}

void Storyboard::registerScene(const QString& identifier, Factory factory)
{
    // insert replaces any factory already under that identifier, so the last registration wins.
    scenes().insert(identifier, std::move(factory));
}

bool Storyboard::hasScene(const QString& identifier)
{
    return scenes().contains(identifier);
}

QObject* Storyboard::instantiateController(const QString& identifier) const
{
    const auto found = scenes().constFind(identifier);
    if (found == scenes().constEnd())
        defect(QStringLiteral("Storyboard (\"%1\") doesn't contain a controller with identifier '%2'").arg(name_, identifier));
    QObject* controller = (*found)();
    if (!controller)
        defect(QStringLiteral("Storyboard (\"%1\") could not make the controller '%2'").arg(name_, identifier));
    // Only view and window controllers get the identifier; any other QObject a factory makes is
    // returned as it is.
    if (auto* vc = qobject_cast<ViewController*>(controller))
        vc->setIdentifier(identifier);
    else if (auto* wc = qobject_cast<WindowController*>(controller))
        wc->setIdentifier(identifier);
    return controller;
}

void Storyboard::wrongClass(const QString& identifier, QObject* object, const char* expected)
{
    defect(QStringLiteral("Storyboard scene '%1' made a %2, not the %3 it was asked for")
               .arg(identifier, QString::fromLatin1(object ? object->metaObject()->className() : "nothing"),
                    QString::fromLatin1(expected)));
}

void Storyboard::registerSegue(const QString& identifier, const QString& destinationScene, SegueKind kind,
                               SegueFactory custom)
{
    // A later registration under the same identifier replaces the earlier one; an empty custom
    // factory means a plain Segue is built.
    segues().insert(identifier, SegueEntry{destinationScene, kind, std::move(custom)});
}

bool Storyboard::performSegue(const QString& identifier, QObject* source, QObject* sender)
{
    const auto found = segues().constFind(identifier);
    if (found == segues().constEnd()) {
        log(QStringLiteral("no segue with identifier '%1'").arg(identifier));
        return false;
    }
    // The source may be a ViewController, a SeguePerforming, both or neither; each role it plays
    // is asked in turn, and either refusal stops the segue before any destination is made.
    auto* sourceController = qobject_cast<ViewController*>(source);
    auto* performing = dynamic_cast<SeguePerforming*>(source);
    if (sourceController && !sourceController->shouldPerformSegue(identifier, sender))
        return false;
    if (performing && !performing->shouldPerformSegue(identifier, sender))
        return false;
    // The destination always comes from "Main", whichever storyboard the source came from; an
    // unknown destination scene ends the program here.
    QObject* destination = storyboardWithName(QStringLiteral("Main")).instantiateController(found->destination);
    Segue* segue = found->custom ? found->custom(identifier, source, destination)
                                 : new Segue(identifier, source, destination, found->kind);
    // The sender is set before the prepare calls, so preparers can read it, and perform can anchor
    // a popover to it.
    segue->setSender(sender);
    if (sourceController)
        sourceController->prepareForSegue(*segue, sender);
    if (performing)
        performing->prepareForSegue(*segue, sender);
    segue->perform();
    // Only the Segue object is freed, once control is back in the event loop; the destination is
    // not its child and lives on.
    segue->deleteLater();
    return true;
}

Segue::Segue(QString identifier, QObject* source, QObject* destination, Storyboard::SegueKind kind)
    : identifier_(std::move(identifier))
    , source_(source)
    , destination_(destination)
    , kind_(kind)
{
}

void Segue::perform()
{
    auto* source = qobject_cast<ViewController*>(source_);
    // A window controller destination is shown whatever the segue's kind, and is deleted when its
    // window closes.
    if (auto* windowController = qobject_cast<WindowController*>(destination_)) {
        // A window of its own; it lives as long as its window is open.
        connect(windowController, &WindowController::windowWillClose, windowController, &QObject::deleteLater);
        windowController->showWindow(source_);
        return;
    }
    auto* destination = qobject_cast<ViewController*>(destination_);
    if (!destination)
        return;
    // With no view-controller source, such as the application delegate, the view becomes a
    // top-level window deleted on close, and making the controller its child ends the controller's
    // life with it.
    if (!source) {
        // From the application: the view in a window of its own.
        QWidget* view = destination->view();
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowFlag(Qt::Window);
        destination->setParent(view);
        view->show();
        return;
    }
    switch (kind_) {
    case Storyboard::SegueKind::Sheet:
        source->presentAsSheet(destination);
        break;
    case Storyboard::SegueKind::Popover: {
        // The anchor is the sender when that is a widget, otherwise the source's whole view, and
        // the popover opens from its MaxY edge.
        auto* anchor = qobject_cast<QWidget*>(sender_);
        if (!anchor)
            anchor = source->view();
        source->present(destination, anchor->rect(), anchor, RectEdge::MaxY, PopoverBehavior::Transient);
        break;
    }
    // Window controllers were handled above, so these three kinds all put a view controller in a
    // modal window over the source.
    case Storyboard::SegueKind::Modal:
    case Storyboard::SegueKind::Window:
    case Storyboard::SegueKind::Custom:
        source->presentAsModalWindow(destination);
        break;
    }
}

} // namespace platform
