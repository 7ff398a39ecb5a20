#pragma once

#include "platform/audio/TagReader.h"

#include <QUrl>
#include <memory>
#include <optional>

// One media file of a playlist: its URL and whether its audio can be played. Probing opens
// the file with FFmpeg and decodes nothing.
class MediaAsset {
public:
    // Each container tag goes to the console as key, this, value.
    static inline const QString tagLineSeparator = QStringLiteral(", ");

    // Never fails: a file that cannot be probed is not audio-playable.
    explicit MediaAsset(const QUrl& url);
    // The asset of a file not probed (yet, or whose probe took too long): not playable.
    static MediaAsset unprobed(const QUrl& url);
    // Where a listed file is that nothing has the path of: under another spelling of it that
    // playlists from other systems use (folders separated by backslashes, a percent-encoded
    // name, blanks after the name, and with backslashes names in another case). None when
    // nothing is there either. Asks the disk.
    static std::optional<QString> otherSpellingFound(const QString& path);
    // The same for a path already known not to be there: asks the disk only for the others.
    static std::optional<QString> otherSpellingOfMissing(const QString& path);

    // Always the URL given; empty stands for none.
    const QUrl& url() const { return url_; }
    // The file opens, its streams can be read, it has a best audio stream and a decoder
    // exists for that stream's codec.
    bool isAudioPlayable() const { return failure_ == Failure::none; }
    // Why not, as the probe found where it ran, so that nobody on the interface thread need
    // ask the disk again (a stuck mount would block it). No file, or no URL of a file, is
    // missing; one that was there but gave nothing to play, or whose probe was given up,
    // holds no playable audio.
    enum class Failure { none, missingFile, noPlayableAudio };
    Failure failure() const { return failure_; }
    // The file's MIME type as the probe found it, for its icon; empty when there was no file.
    const QString& fileType() const { return fileType_; }

    // The tags, pictures and duration the probe read while the file was open, so that the
    // media item need not open it again; none when the probe could not read the streams.
    const std::shared_ptr<const platform::MediaMetadata>& probedMetadata() const { return probedMetadata_; }
    // Whether the probe got as far as the stream information (and so read the metadata).
    bool probeReadStreams() const { return probeReadStreams_; }
    // Lets go of them once they have served (the pictures' bytes can be large); a later
    // reader opens the file again.
    void releaseProbedMetadata() { probedMetadata_.reset(); }

private:
    MediaAsset() = default;

    QUrl url_;
    Failure failure_ = Failure::noPlayableAudio;
    QString fileType_;
    bool probeReadStreams_ = false;
    // Immutable once read, so copies of the asset may share it.
    std::shared_ptr<const platform::MediaMetadata> probedMetadata_;
};
