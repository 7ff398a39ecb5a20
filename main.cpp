#include "platform/foundation/Bundle.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto& bundle = platform::Bundle::main();
    QApplication::setApplicationName(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    QApplication::setApplicationVersion(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
    QApplication::setDesktopFileName(QStringLiteral("audio-wendle"));
    // The application shell takes over start-up once it exists; until then the program
    // starts and quits cleanly.
    return 0;
}
