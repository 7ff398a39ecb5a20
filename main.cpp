#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "documents/DocumentScenes.h"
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

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    const auto& bundle = platform::Bundle::main();
    const QString identifier = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString();
    QApplication::setApplicationName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    QApplication::setApplicationVersion(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
    QApplication::setDesktopFileName(identifier);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/bundle/desktop/%1.svg").arg(identifier)));

    // One program per user: a later launch hands its files over and ends.
    const QStringList files = QApplication::arguments().mid(1);
    if (platform::SingleInstance::handOver(files))
        return 0;
    platform::SingleInstance instance;
    if (!instance.listen() && platform::SingleInstance::handOver(files))
        return 0;
    // The decoding libraries load on a worker while the interface starts.
    platform::lazyLibraries::preload(platform::lazyLibraries::Group::Decoding);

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
    // What the first window will need anyway is made ready while the decoding libraries
    // are still loading (the document's file is read with them).
    if (platform::lazyLibraries::enabled()) {
        (void)QFontDatabase::families();
        (void)QFontMetrics(QApplication::font()).height();
        (void)QMimeDatabase().mimeTypeForName(QStringLiteral("audio/flac"));
    }
    application.finishLaunching(files, true);
    // The first files' windows are shown by now: the sound devices may open.
    QTimer::singleShot(0, &application, [] {
        platform::lazyLibraries::preload(platform::lazyLibraries::Group::Output,
                                         [] { platform::mainQueue::async(platform::applicationAudioOutput::launched); });
    });
    return application.run();
}
