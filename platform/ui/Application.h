#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAction;
class QApplication;

namespace platform {

class Window;
class WindowController;

// What the application tells its delegate. Main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillTerminate() = 0;
    // At launch and whenever the program comes to the front again (also when a second
    // launch hands its files over).
    virtual void applicationDidBecomeActive() = 0;
    virtual bool applicationShouldOpenUntitledFile() = 0;
    // A file handed to the program; answering no lets the document controller open it.
    virtual bool applicationOpenFile(const QString& path) = 0;
};

// The run loop and the application's windows. One per process, over QApplication.
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;
    static Application& shared();

    // The delegate is a QObject adopting ApplicationDelegate; held weakly.
    void setDelegate(QObject* delegate);
    QObject* delegateObject() const { return delegate_; }
    ApplicationDelegate* delegate() const;

    // Sends did-finish-launching, opens the files handed to the program (after asking the
    // delegate), and restores the windows of the last session when asked to.
    void finishLaunching(const QStringList& files, bool restoreWindows);
    // Files from the command line, or from a second launch; opened in batches, so that a
    // long list keeps the program responsive.
    void openFiles(const QStringList& paths);
    // Runs the event loop until terminate.
    int run();
    Q_INVOKABLE void terminate(QObject* sender = nullptr);
    // Tells the delegate the program came to the front (once per activation).
    void activate();
    bool isTerminating() const { return terminating_; }

    // Every top-level window in the application's order: front to back, those never
    // brought forward last, in the order they were made.
    QList<QWidget*> windows() const;
    // The front visible window that can be main (not panels), and the key window.
    Window* mainWindow() const;
    QWidget* keyWindow() const;

    // Menu actions that belong to the application itself.
    Q_INVOKABLE void hide(QObject* sender = nullptr);
    Q_INVOKABLE void miniaturizeAll(QObject* sender = nullptr);
    Q_INVOKABLE void arrangeInFront(QObject* sender = nullptr);
    // View ▸ Show Touch Bar, for every window at once.
    Q_INVOKABLE void toggleTouchBar(QObject* sender = nullptr);
    Q_INVOKABLE bool validateMenuItem(QAction* item);

signals:
    void mainWindowChanged();
    void didBecomeActive();
    void didFinishLaunching();
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteFront(QWidget* window);
    void tellStartupMeasurement(QWidget* window);
    void stateChanged(Qt::ApplicationState state);
    void watchTerminationSignal();
    // Saves what restoration needs and ends, without asking about unsaved documents.
    void endForSession();
    void updateMainWindow();

    QPointer<QObject> delegate_;
    QList<QPointer<QWidget>> order_; // front first
    QPointer<QWidget> main_; // compared only: it may be a window being destroyed
    bool active_ = false;
    bool terminating_ = false;
    bool launched_ = false;
};

} // namespace platform
