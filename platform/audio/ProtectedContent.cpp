/*
 * Decides whether a file carries protected content by walking container headers with bounded seeks
 * and reads, first as MP4-family boxes and then as ASF objects. Each declared size is checked
 * against its parent's end before anything inside it is read, so a corrupt size ends the walk with
 * false. The MP4 path goes from moov to each trak, keeps only sound handlers, and then checks
 * their sample entries. The ASF path scans the header object's children and one level into its
 * header extension. A failed read answers false.
 */
#include "platform/audio/ProtectedContent.h"

#include <QFile>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace platform {

namespace {

// Packs the four characters big-endian so they compare directly with types read by be32.
constexpr std::uint32_t fourcc(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p)
{
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

// ASF sizes are little-endian, so bytes are folded in from the last to the first.
std::uint64_t le64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A short read counts as failure, just as a failed seek does.
bool readAt(QFile& file, qint64 offset, void* into, qint64 size)
{
    return file.seek(offset) && file.read(static_cast<char*>(into), size) == size;
}

// ---- MP4 family: moov > trak > mdia > (hdlr, minf > stbl > stsd) ----

struct Box {
    std::uint32_t type = 0;
    qint64 start = 0;   // of the header
    qint64 payload = 0; // first byte after the header
    qint64 end = 0;
};

// The box whose header starts at offset, within [offset, limit).
std::optional<Box> readBox(QFile& file, qint64 offset, qint64 limit)
{
    // Room for the 16-byte form, in which a 64-bit size follows the type.
    unsigned char header[16];
    if (limit - offset < 8 || !readAt(file, offset, header, 8))
        return std::nullopt;
    Box box{be32(header + 4), offset, offset + 8, 0};
    std::uint64_t size = be32(header);
    if (size == 1) {
        if (limit - offset < 16 || !readAt(file, offset + 8, header + 8, 8))
            return std::nullopt;
        size = be64(header + 8);
        box.payload = offset + 16;
    } else if (size == 0) {
        size = std::uint64_t(limit - offset); // runs to the end of its parent
    }
    // A size must cover its own header and fit within the parent. A size of 4 with an 8-byte
    // header is rejected, as is a 100-byte box at offset 40 under a limit of 120.
    if (size < std::uint64_t(box.payload - offset) || size > std::uint64_t(limit - offset))
        return std::nullopt;
    box.end = offset + qint64(size);
    return box;
}

// Scans siblings, and a malformed header ends the search, so a match lying past it is not found.
std::optional<Box> findChild(QFile& file, qint64 from, qint64 end, std::uint32_t type)
{
    while (from < end) {
        const auto box = readBox(file, from, end);
        if (!box)
            return std::nullopt;
        if (box->type == type)
            return box;
        from = box->end;
    }
    return std::nullopt;
}

bool isEncryptedEntryType(std::uint32_t type)
{
    return type == fourcc("drms") || type == fourcc("drmi") || type == fourcc("enca") || type == fourcc("encv");
}

// An audio sample entry: 8 bytes of header, 28 bytes of fields (sound description
// version 0), 16 more for version 1, 36 more for version 2, then child boxes.
bool audioEntryIsProtected(QFile& file, const Box& entry)
{
    if (isEncryptedEntryType(entry.type))
        return true;
    unsigned char version[2];
    // The two-byte sound description version follows the six reserved bytes and the data reference
    // index.
    if (!readAt(file, entry.payload + 8, version, 2))
        return false;
    const int soundVersion = (version[0] << 8) | version[1];
    // Children start at payload+36 for version 0, payload+52 for version 1 and payload+72 for
    // version 2.
    qint64 children = entry.payload + 28;
    if (soundVersion == 1)
        children += 16;
    else if (soundVersion == 2)
        children += 36;
    return findChild(file, children, entry.end, fourcc("sinf")).has_value();
}

bool trackIsProtected(QFile& file, const Box& trak)
{
    const auto mdia = findChild(file, trak.payload, trak.end, fourcc("mdia"));
    if (!mdia)
        return false;
    const auto hdlr = findChild(file, mdia->payload, mdia->end, fourcc("hdlr"));
    unsigned char handler[4];
    // The handler type sits after version/flags and a predefined field, and only sound tracks are
    // examined.
    if (!hdlr || !readAt(file, hdlr->payload + 8, handler, 4) || be32(handler) != fourcc("soun"))
        return false;
    const auto minf = findChild(file, mdia->payload, mdia->end, fourcc("minf"));
    const auto stbl = minf ? findChild(file, minf->payload, minf->end, fourcc("stbl")) : std::nullopt;
    const auto stsd = stbl ? findChild(file, stbl->payload, stbl->end, fourcc("stsd")) : std::nullopt;
    unsigned char countBytes[4];
    if (!stsd || !readAt(file, stsd->payload + 4, countBytes, 4))
        return false;
    // The count follows stsd's version/flags, and the loop also stops at stsd's end, so an
    // inflated count cannot read past it.
    std::uint32_t count = be32(countBytes);
    qint64 offset = stsd->payload + 8;
    for (; count > 0 && offset < stsd->end; --count) {
        const auto entry = readBox(file, offset, stsd->end);
        if (!entry)
            return false;
        if (audioEntryIsProtected(file, *entry))
            return true;
        offset = entry->end;
    }
    return false;
}

bool isMp4TopLevelType(std::uint32_t type)
{
    for (const auto code : {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"), fourcc("free"), fourcc("skip"),
                            fourcc("wide"), fourcc("pnot"), fourcc("styp")}) {
        if (type == code)
            return true;
    }
    return false;
}

bool mp4IsProtected(QFile& file)
{
    const qint64 size = file.size();
    const auto first = readBox(file, 0, size);
    // A first box of an unknown type means the file is not treated as MP4, and the ASF check runs
    // instead.
    if (!first || !isMp4TopLevelType(first->type))
        return false;
    const auto moov = findChild(file, 0, size, fourcc("moov"));
    if (!moov)
        return false;
    // Walks moov directly rather than through findChild, so every trak is examined and not just
    // the first.
    for (qint64 offset = moov->payload; offset < moov->end;) {
        const auto box = readBox(file, offset, moov->end);
        if (!box)
            return false;
        if (box->type == fourcc("trak") && trackIsProtected(file, *box))
            return true;
        offset = box->end;
    }
    return false;
}

// ---- ASF: the header object and the objects inside it ----

using Guid = std::array<unsigned char, 16>;

// GUIDs as stored: the first three fields little-endian.
constexpr Guid asfHeader{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid asfHeaderExtension{0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid asfContentEncryption{0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
constexpr Guid asfExtendedContentEncryption{0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};
constexpr Guid asfAdvancedContentEncryption{0x33, 0x85, 0x05, 0x43, 0x81, 0x69, 0xE6, 0x49, 0x9B, 0x74, 0xAD, 0x12, 0xCB, 0x86, 0xD5, 0x8C};

// Walks the objects in [from, end); answers whether one of them is an encryption object.
bool asfObjectsAreProtected(QFile& file, qint64 from, qint64 end, bool descend)
{
    // 24 bytes is a 16-byte GUID followed by an 8-byte size.
    while (end - from >= 24) {
        unsigned char header[24];
        if (!readAt(file, from, header, 24))
            return false;
        Guid guid;
        std::memcpy(guid.data(), header, 16);
        const std::uint64_t size = le64(header + 16);
        // Without the lower bound, a size of 0 would never advance `from` and the loop would not
        // end.
        if (size < 24 || size > std::uint64_t(end - from))
            return false;
        if (guid == asfContentEncryption || guid == asfExtendedContentEncryption || guid == asfAdvancedContentEncryption)
            return true;
        // The header extension's data follows a 16-byte GUID, 2 bytes and a 4-byte size.
        if (descend && guid == asfHeaderExtension && size >= 46
            && asfObjectsAreProtected(file, from + 46, from + qint64(size), false))
            return true;
        from += qint64(size);
    }
    return false;
}

bool asfIsProtected(QFile& file)
{
    unsigned char header[30];
    // The ASF header object's own fields take 30 bytes, and its children start right after them.
    if (!readAt(file, 0, header, 30) || std::memcmp(header, asfHeader.data(), 16) != 0)
        return false;
    const std::uint64_t size = le64(header + 16);
    if (size < 30 || size > std::uint64_t(file.size()))
        return false;
    return asfObjectsAreProtected(file, 30, qint64(size), true);
}

} // namespace

bool hasProtectedContent(const QString& path)
{
    QFile file(path);
    // Opened unbuffered so that each readAt reads only the bytes it asks for.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // MP4 is tried first, and any file it rejects falls through to the ASF check.
    return mp4IsProtected(file) || asfIsProtected(file);
}

} // namespace platform
