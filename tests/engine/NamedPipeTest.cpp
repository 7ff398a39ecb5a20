#include "engine/AudioExporter.h"
#include "engine/AudioPlayer.h"
#include "engine/MediaAsset.h"
#include "engine/MediaItem.h"
#include "platform/foundation/Localization.h"

#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Opening a named pipe blocks until someone writes to it: a playlist line naming one must
// fail at once instead of freezing the program.
TEST(NamedPipe, EveryOpenerRefusesItWithoutBlocking)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);

    const auto player = AudioPlayer::create(pipe);
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error().recoverySuggestion(), platform::localized(AudioPlayer::Errors::openFile));

    const MediaAsset asset(QUrl::fromLocalFile(pipe));
    EXPECT_FALSE(asset.isAudioPlayable());
    const MediaItem item(asset);
    EXPECT_EQ(item.title(), QStringLiteral("song"));

    const auto exporter = AudioExporter::create(pipe, 0, AudioExporter::aacFormat);
    ASSERT_FALSE(exporter);
    EXPECT_EQ(exporter.error().recoverySuggestion(), AudioExporter::couldntOpenFileText);
}

} // namespace
