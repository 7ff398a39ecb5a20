#include "app/AppDelegate.h"
#include "app/AppScenes.h"
#include "documents/DocumentScenes.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    const auto& bundle = platform::Bundle::main();
    QApplication::setApplicationName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    QApplication::setApplicationVersion(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
    QApplication::setDesktopFileName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString());

    registerAppScenes();
    registerDocumentScenes();

    platform::Application application;
    AppDelegate delegate;
    application.setDelegate(&delegate);
    application.finishLaunching(QApplication::arguments().mid(1), true);
    return application.run();
}
