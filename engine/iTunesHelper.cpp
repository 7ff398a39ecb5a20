#include "engine/iTunesHelper.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/services/FileManager.h"
#include "platform/services/MpdClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Adding runs on the main thread: a daemon that takes the connection and stays silent must
// not hold it for long. Each connection attempt and each answer gets this much.
constexpr auto requestTimeout = std::chrono::seconds(5);
// A responsive daemon's scan of the one file added.
constexpr auto updateTimeout = std::chrono::seconds(15);
constexpr int lastNameCounter = 255;

struct Library {
    std::unique_ptr<platform::MpdClient> client;
    QString musicDirectory; // without a trailing separator
};

std::optional<Library> findLibrary(std::chrono::milliseconds timeout)
{
    auto client = platform::MpdClient::connect(platform::MpdClient::defaultAddress(), timeout);
    if (!client)
        return std::nullopt;
    auto directory = (*client)->musicDirectory();
    if (!directory)
        return std::nullopt;
    QString musicDirectory = *directory;
    while (musicDirectory.size() > 1 && musicDirectory.endsWith(QLatin1Char('/')))
        musicDirectory.chop(1);
    return Library{std::move(*client), musicDirectory};
}

// The path relative to the music directory when the file lies inside it.
std::optional<QString> relativeInside(const QString& musicDirectory, const QString& path)
{
    const QString root = QFileInfo(musicDirectory).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return file.mid(root.size() + 1);
}

QString applicationFolderName()
{
    const QString name =
        platform::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    return name.isEmpty() ? iTunesHelper::fallbackFolderName : name;
}

// A free name for the library's copy. Line breaks cannot travel in the library's protocol,
// so they become spaces in the copy's name; nothing there is ever replaced.
std::optional<QString> freeCopyName(const QDir& folder, const QFileInfo& source)
{
    QString base = source.completeBaseName();
    QString suffix = source.suffix();
    for (QString* part : {&base, &suffix}) {
        part->replace(QLatin1Char('\n'), QLatin1Char(' '));
        part->replace(QLatin1Char('\r'), QLatin1Char(' '));
    }
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    auto taken = [&](const QString& name) {
        const QFileInfo info(folder.filePath(name));
        return info.exists() || info.isSymLink();
    };
    QString name = base + extension;
    for (int counter = 0; taken(name); ++counter) {
        if (counter > lastNameCounter)
            return std::nullopt;
        name = base + QLatin1Char('_') + QString::number(counter) + extension;
    }
    return name;
}

} // namespace

iTunesHelper& iTunesHelper::sharedInstance()
{
    static iTunesHelper instance; // made once, whichever thread comes first
    return instance;
}

std::optional<QString> iTunesHelper::addURLToITunes(const QString& path)
{
    auto library = findLibrary(requestTimeout);
    if (!library) {
        platform::log(didntFindLibraryText);
        return std::nullopt;
    }
    // A daemon that fell silent part-way is no library either.
    auto reportIfGone = [&library] {
        if (!library->client->isConnected())
            platform::log(didntFindLibraryText);
    };
    if (const auto inside = relativeInside(library->musicDirectory, path)) {
        if (!library->client->updateAndWait(*inside, updateTimeout))
            reportIfGone();
        return std::nullopt;
    }

    const QString folderName = applicationFolderName();
    QDir folder(QDir(library->musicDirectory).filePath(folderName));
    if (!QDir().mkpath(folder.path()))
        return std::nullopt;
    const auto name = freeCopyName(folder, QFileInfo(path));
    if (!name)
        return std::nullopt;
    const QString copyPath = folder.filePath(*name);
    if (!QFile::copy(path, copyPath))
        return std::nullopt;
    const QString libraryPath = folderName + QLatin1Char('/') + *name;
    if (!library->client->updateAndWait(libraryPath, updateTimeout) || !library->client->hasSong(libraryPath)) {
        reportIfGone();
        QFile::remove(copyPath); // the library did not take it; the export stays
        return std::nullopt;
    }
    QFile::remove(path);
    return copyPath;
}

void iTunesHelper::revealInMusic(const QString& path)
{
    auto handler = revealHandler_;
    platform::globalQueue::async([path, handler] {
        auto library = findLibrary(requestTimeout);
        if (!library)
            return;
        // Only the library's side is in standard form: a path spelled otherwise never matches.
        const QString prefix = library->musicDirectory + QLatin1Char('/');
        if (QDir::cleanPath(path) != path || !path.startsWith(prefix))
            return;
        const QString relative = path.mid(prefix.size());
        if (!library->client->hasSong(relative))
            return;
        platform::mainQueue::async([path, handler] {
            if (handler)
                handler(path);
            else
                platform::revealInFileManager(path);
        });
    });
}

void iTunesHelper::setRevealHandlerForTesting(std::function<void(const QString& path)> handler)
{
    revealHandler_ = std::move(handler);
}
