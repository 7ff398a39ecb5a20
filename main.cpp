#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "documents/DocumentScenes.h"
#include "platform/foundation/BackgroundThreads.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LazyLibraries.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationAudioOutput.h"
#include "platform/ui/SingleInstance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QMimeDatabase>
#include <QTimer>
#include <QVariantAnimation>

#include <dlfcn.h>

namespace {

// The font configuration (some sixty files) is read on a worker while the application
// object is made, not on the interface's thread once the first window needs it; the font
// library is safe to fill from any thread, and Qt has loaded it where it uses it. Nothing of
// Qt's is touched there: a launch that hands its files over may end meanwhile.
void readFontConfigurationMeanwhile()
{
    platform::backgroundThreads::start([] {
        using Init = int (*)();
        if (auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit")))
            init();
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (platform::lazyLibraries::enabled())
        readFontConfigurationMeanwhile();
    QApplication qtApp(argc, argv);
    const auto& bundle = platform::Bundle::main();
    const QString identifier = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString();
    QApplication::setApplicationName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    QApplication::setApplicationVersion(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
    QApplication::setDesktopFileName(identifier);
    // Sizes rendered from the desktop's SVG, read when the window manager is given them:
    // the SVG needs Qt's SVG plugin (loaded before the first window, where it is installed;
    // no icon at all where it is not), for an icon the window manager takes as pixmaps.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/bundle/icons/window-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    // One program per user: a later launch hands its files over and ends.
    const QStringList files = QApplication::arguments().mid(1);
    if (platform::SingleInstance::handOver(files))
        return 0;
    platform::SingleInstance instance;
    if (!instance.listen() && platform::SingleInstance::handOver(files))
        return 0;
    if (platform::lazyLibraries::enabled()) {
        // The type database, shared and safe to fill from any thread, while the scenes are made.
        platform::backgroundThreads::start([] { (void)QMimeDatabase().mimeTypeForName(QStringLiteral("audio/flac")); });
    }
    platform::applicationAudioOutput::deferUntilLaunched();
    platform::installAppearanceSupport();
    registerAppScenes();
    registerDocumentScenes();

    platform::Application application;
    AppDelegate delegate;
    application.setDelegate(&delegate);
    QObject::connect(&instance, &platform::SingleInstance::filesReceived, &application,
                     [&application](const QStringList& paths) { application.openFiles(paths); });
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, &application, [&application] {
        if (QWidget* front = application.keyWindow()) {
            front->raise();
            front->activateWindow();
        }
        application.activate();
    });
    // What the first window will need anyway is made ready before the files are read.
    if (platform::lazyLibraries::enabled()) {
        (void)QFontDatabase::families();
        (void)QFontMetrics(QApplication::font()).height();
        // Each thread has its own animation timers; the first use of one registers their
        // destructor under the dynamic loader's lock, which a worker loading the media
        // libraries for the files read next holds a library at a time: a playlist's pane,
        // animated open with its first window, waited as long as a library took to load.
        QVariantAnimation timers;
        timers.setDuration(1);
        timers.start();
        timers.stop();
    }
    application.finishLaunching(files, true);
    // The first files' windows are shown by now (their files, read on workers, have started
    // loading the decoding libraries where there are files): the rest may load, and the
    // sound devices open. Loaded from the start, the libraries held the interface back: the
    // dynamic loader's lock and the machine's cores are shared.
    QTimer::singleShot(0, &application, [] {
        platform::lazyLibraries::preload(platform::lazyLibraries::Group::Decoding);
        platform::lazyLibraries::preload(platform::lazyLibraries::Group::Output,
                                         [] { platform::mainQueue::async(platform::applicationAudioOutput::launched); });
    });
    return application.run();
}
