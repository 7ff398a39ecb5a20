#include "platform/ui/Application.h"

#include "platform/ui/DocumentController.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TouchBar.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowRestoration.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QUrl>
#include <QSocketNotifier>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {
Application* sharedInstance = nullptr;

// SIGTERM (a logout, `kill`) only writes a byte here; the event loop reads it and ends
// the program as Quit does, since nothing but write() is safe inside the handler.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
    // A program whose event loop does not answer (busy or hung) still ends, a little later.
    ::alarm(5);
}
} // namespace

void Application::watchTerminationSignal()
{
    if (terminationPipe[0] < 0 && ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        ::alarm(0); // the loop answered
        endForSession();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

void Application::endForSession()
{
    if (terminating_)
        return;
    terminating_ = true;
    windowRestoration::saveNow();
    if (ApplicationDelegate* d = delegate())
        d->applicationWillTerminate();
    emit willTerminate();
    // Not quit(): that asks every window to close first, and a document with unsaved
    // changes answers with a question that keeps the program up for nobody.
    QCoreApplication::exit(0);
}

Application::Application(QObject* parent)
    : QObject(parent)
{
    Q_ASSERT(!sharedInstance);
    sharedInstance = this;
    qApp->installEventFilter(this);
    qApp->setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &Application::stateChanged);
    // The session may end the program without asking it to quit: what it needs to come
    // back the same way is written as the session asks for it.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [] { windowRestoration::saveNow(); },
            Qt::DirectConnection);
    watchTerminationSignal();
    // Queued: focus also moves while a window is being destroyed, when it is no Window any more.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateMainWindow(); }, Qt::QueuedConnection);
}

Application::~Application()
{
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

Application& Application::shared()
{
    // Tests and tools may use the layer without making one: a process-wide one is made then.
    if (!sharedInstance)
        new Application(qApp);
    return *sharedInstance;
}

void Application::setDelegate(QObject* delegate)
{
    delegate_ = delegate;
}

ApplicationDelegate* Application::delegate() const
{
    return dynamic_cast<ApplicationDelegate*>(delegate_.data());
}

void Application::finishLaunching(const QStringList& files, bool restoreWindows)
{
    if (restoreWindows)
        windowRestoration::restoreAll();
    if (ApplicationDelegate* d = delegate())
        d->applicationDidFinishLaunching();
    launched_ = true;
    emit didFinishLaunching();
    openFiles(files);
    activate();
}

void Application::openFiles(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        ApplicationDelegate* d = delegate();
        if (d && d->applicationOpenFile(absolute))
            continue;
        urls.append(QUrl::fromLocalFile(absolute));
    }
    DocumentController::shared().openDocuments(urls);
}

int Application::run()
{
    return qApp->exec();
}

void Application::terminate(QObject*)
{
    if (terminating_)
        return;
    DocumentController::shared().reviewUnsavedDocuments([this](bool mayQuit) {
        if (mayQuit)
            endForSession();
    });
}

void Application::activate()
{
    active_ = true;
    if (ApplicationDelegate* d = delegate())
        d->applicationDidBecomeActive();
    emit didBecomeActive();
}

void Application::stateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        if (!active_ && launched_)
            activate();
    } else if (state == Qt::ApplicationInactive || state == Qt::ApplicationHidden) {
        active_ = false;
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && (event->type() == QEvent::WindowActivate || !order_.contains(widget)))
            noteFront(widget);
        if (event->type() == QEvent::Show && widget)
            tellStartupMeasurement(widget);
    } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow())
            QMetaObject::invokeMethod(this, [this] { updateMainWindow(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void Application::tellStartupMeasurement(QWidget* window)
{
    // The start-up benchmark reads this line; only asked for by its environment.
    static const bool wanted = qEnvironmentVariableIntValue("WENDLE_STARTUP_MARKER") == 1;
    static bool told = false;
    if (!wanted || told)
        return;
    WindowController* controller = Window::controllerOf(window);
    if (!controller || !controller->document())
        return;
    told = true;
    std::fputs("wendle-startup: document window shown\n", stdout);
    std::fflush(stdout);
}

void Application::noteFront(QWidget* window)
{
    order_.removeAll(nullptr);
    order_.removeAll(window);
    order_.prepend(window);
    updateMainWindow();
}

QList<QWidget*> Application::windows() const
{
    QList<QWidget*> list;
    for (const auto& w : order_)
        if (w)
            list.append(w);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && !list.contains(w) && !w->inherits("QMenu") && !w->inherits("QTipLabel"))
            list.append(w);
    return list;
}

Window* Application::mainWindow() const
{
    for (QWidget* w : windows()) {
        auto* window = qobject_cast<Window*>(w);
        if (window && window->isVisible() && window->canBecomeMain())
            return window;
    }
    return nullptr;
}

QWidget* Application::keyWindow() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : windows())
        if (w->isVisible() && !w->inherits("QMenu"))
            return w;
    return nullptr;
}

void Application::updateMainWindow()
{
    QWidget* current = mainWindow();
    if (current != main_.data()) {
        main_ = current;
        emit mainWindowChanged();
    }
}

void Application::hide(QObject*)
{
    for (QWidget* w : windows())
        if (w->isVisible())
            w->showMinimized();
}

void Application::miniaturizeAll(QObject*)
{
    hide(nullptr);
}

void Application::arrangeInFront(QObject*)
{
    const QList<QWidget*> list = windows();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->isVisible())
            (*it)->raise();
}

void Application::toggleTouchBar(QObject*)
{
    TouchBarPreference::shared().toggleTouchBar();
}

bool Application::validateMenuItem(QAction* item)
{
    if (responder::actionOf(item) == "toggleTouchBar")
        item->setChecked(TouchBarPreference::shared().showTouchBar());
    return true;
}

} // namespace platform
