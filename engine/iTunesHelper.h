#pragma once

#include <QString>
#include <functional>
#include <optional>

// Hands exported files (by path) to the music library, served here by the Music Player Daemon
// (reached through MPD_HOST and MPD_PORT as its own clients do, else localhost:6600), and
// shows a library track's file. Every request waits a few seconds at most: a daemon that
// does not answer counts as no library. Stateless; one shared instance.
class iTunesHelper {
public:
    static inline const QString didntFindLibraryText = QStringLiteral("Didn't find the library");
    // The folder name inside the music directory when the bundle names no application.
    static inline const QString fallbackFolderName = QStringLiteral("Audio Wendle");

    static iTunesHelper& sharedInstance();

    // Adds the file to the library and waits for it. A file outside the music directory is
    // copied into the application's folder there; once the library holds the copy, the
    // given file is deleted and the copy's path returned. A file inside the music directory
    // is referred to in place: none. None too when there is no library.
    std::optional<QString> addURLToITunes(const QString& path);

    // Returns at once; when the library holds a track at the file's path, the file is shown
    // in the file manager later, from the main thread.
    void revealInMusic(const QString& path);

    // Test seam: receives the path that would be shown in the file manager. None restores
    // the file manager.
    void setRevealHandlerForTesting(std::function<void(const QString& path)> handler);

private:
    iTunesHelper() = default;
    std::function<void(const QString&)> revealHandler_;
};
