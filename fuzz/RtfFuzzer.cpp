// Arbitrary bytes as an RTF file: read, and when they read, filled into a text document.
#include "platform/ui/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto paragraphs = platform::RtfReader::read(bytes)) {
        QTextDocument document;
        platform::RtfReader::fill(document, *paragraphs);
    }
    return 0;
}
