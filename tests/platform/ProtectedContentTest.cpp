/*
 * Checks hasProtectedContent on fixture files and on MP4 box structures built in the test. box
 * writes one size-prefixed box, and audioTrackFile wraps sample-description bytes in a minimal
 * file with one sound track. isProtected saves the bytes to a temporary file and asks the checker
 * about it. Malformed sizes and counts must end the box walk with a false answer.
 */
#include "platform/audio/ProtectedContent.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::fixture;

namespace {

TEST(ProtectedContent, FixturesAnswerAsTheyAreMade)
{
    struct Case {
        const char* file;
        bool isProtected;
    };
    // Missing, empty and truncated files also answer false.
    for (const Case c : {Case{"protected.m4a", true}, Case{"protected-drms.m4a", true}, Case{"protected.wma", true},
                         Case{"tone.m4a", false}, Case{"tone-alac.m4a", false}, Case{"cover-art.m4a", false},
                         Case{"video-with-audio.mp4", false}, Case{"tone.wma", false},
                         Case{"tone-440-stereo.mp3", false}, Case{"tone.flac", false}, Case{"text.mp3", false},
                         Case{"empty.mp3", false}, Case{"truncated.m4a", false}, Case{"does-not-exist.m4a", false}}) {
        EXPECT_EQ(platform::hasProtectedContent(fixture(QString::fromLatin1(c.file))), c.isProtected) << c.file;
    }
}

QByteArray box(const char* type, const QByteArray& payload, qint64 declaredSize = -1)
{
    // The size counts its own 8-byte header. declaredSize overrides it, so tests can write sizes
    // that disagree with the bytes.
    const quint32 size = quint32(declaredSize >= 0 ? declaredSize : 8 + payload.size());
    QByteArray bytes;
    // Writes the size big-endian, high byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xff));
    return bytes + QByteArray(type, 4) + payload;
}

// An MP4 file with one audio track whose sample description holds the given bytes.
QByteArray audioTrackFile(const QByteArray& stsdPayload)
{
    const QByteArray stbl = box("stbl", box("stsd", stsdPayload));
    // The handler box payload puts "soun" after 8 zero bytes, marking the track as audio.
    const QByteArray mdia = box("mdia", box("hdlr", QByteArray(8, 0) + "soun") + box("minf", stbl));
    return box("ftyp", QByteArray("M4A \0\0\0\0", 8)) + box("moov", box("trak", mdia));
}

bool isProtected(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("case.m4a");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    file.close();
    return platform::hasProtectedContent(path);
}

TEST(ProtectedContent, MalformedBoxStructuresEndTheWalk)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A \0\0\0\0", 8));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"size past the end", ftyp + box("moov", box("trak", {}), 1 << 30)},
        {"size below a header", ftyp + box("moov", box("trak", {}, 3))},
        {"zero size runs to the end", ftyp + box("moov", box("trak", box("mdia", {}, 0)))},
        {"64-bit size past the end", ftyp + QByteArray("\0\0\0\1moov\x7f\xff\xff\xff\xff\xff\xff\xff", 16)},
        {"more entries counted than held", audioTrackFile(QByteArray("\0\0\0\0\xff\xff\xff\xff", 8))},
        {"entry shorter than its fields", audioTrackFile(QByteArray("\0\0\0\0\0\0\0\1", 8) + box("mp4a", QByteArray(4, 0)))},
        {"ASF header larger than the file",
         QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c") + QByteArray("\xff\xff\xff\xff\0\0\0\0", 8) + QByteArray(6, 0)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(isProtected(c.bytes)) << c.name;
}

TEST(ProtectedContent, EncryptedSampleEntriesOfAudioTracks)
{
    // Four bytes of version and flags, then an entry count of 1.
    const QByteArray oneEntry("\0\0\0\0\0\0\0\1", 8);
    // The 28 bytes are the fixed fields of a version 0 sound sample entry, which come before any
    // child boxes.
    EXPECT_TRUE(isProtected(audioTrackFile(oneEntry + box("enca", QByteArray(28, 0)))));
    EXPECT_TRUE(isProtected(audioTrackFile(oneEntry + box("drms", QByteArray(28, 0)))));
    EXPECT_TRUE(isProtected(audioTrackFile(oneEntry + box("mp4a", QByteArray(28, 0) + box("sinf", {})))));
    // An unencrypted mp4a with an esds child and no sinf is not protected.
    EXPECT_FALSE(isProtected(audioTrackFile(oneEntry + box("mp4a", QByteArray(28, 0) + box("esds", {})))));
    // Sound description version 1: 16 more bytes of fields before the children.
    QByteArray version1(44, 0);
    // 44 = 28 + 16 for version 1. Byte 9 is the low byte of the version field that follows the
    // entry's first 8 bytes.
    version1[9] = 1;
    EXPECT_TRUE(isProtected(audioTrackFile(oneEntry + box("mp4a", version1 + box("sinf", {})))));
}

} // namespace
