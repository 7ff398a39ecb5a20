/*
 * Decides, without building any values, whether bytes may be handed to libplist: isSafeToParse
 * sends input with the binary magic prefix to BinaryScan and anything else to XmlScan. BinaryScan
 * reads the 32-byte trailer, then walks the object graph from the root with an explicit stack of
 * frames. It remembers each finished object's height and expanded node count, so a shared object
 * is measured once but charged at every reference. XmlScan moves from one '<' to the next,
 * skipping comments, CDATA, declarations and processing instructions, and keeps a stack of open
 * tag names to bound depth and element count. Either scan answers false at the first thing it
 * refuses.
 */
#include "platform/foundation/PropertyListScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::PropertyList {

namespace {

// ---- binary ----------------------------------------------------------------------------

constexpr std::string_view binaryMagic("bplist00");
// The trailer is the last 32 bytes: the offset and reference sizes at bytes 6 and 7, then three
// 8-byte big-endian fields for object count, root index and offset-table position.
constexpr std::size_t trailerSize = 32;
// Writers share equal leaves but never containers, so a sound file expands to about one
// node per reference it holds; four nodes per byte leaves ample room.
constexpr std::uint64_t nodesPerByte = 4;
// Added to the per-byte budget so a tiny file still gets a workable bound: a 100-byte file may
// expand to 4 * 100 + 256 = 656 nodes.
constexpr std::uint64_t nodeAllowance = 256;

// Reads width bytes, most significant first; callers pass at most 8, so the value fits. Bytes 01
// 02 give 0x0102 = 258.
std::uint64_t bigEndian(const unsigned char* p, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Walks a binary plist's reference graph once. state_, height_ and nodes_ are indexed by object
// number and sized in run; an object is Open while its frame is on the path, and Done once its
// totals are final.
class BinaryScan {
public:
    BinaryScan(const unsigned char* data, std::size_t size, std::uint64_t nodeLimit)
        : d_(data), size_(size), callerLimit_(nodeLimit)
    {
    }

    // The walk is iterative so deep input cannot exhaust the call stack. Each turn either finishes
    // the top frame and folds its totals into the parent, or reads the frame's next reference. A
    // Done object is never entered again, so each reference is read once and the work stays linear
    // in the file.
    bool run()
    {
        if (!readTrailer())
            return false;
        // One slot per object; readTrailer has bounded objectCount_ by the offset table's length,
        // so these allocations stay within the input's size.
        state_.assign(objectCount_, Unseen);
        height_.assign(objectCount_, 0);
        nodes_.assign(objectCount_, 0);
        std::vector<Frame> path;
        // A leaf root is marked Done by open and leaves path empty, so the loop is skipped and the
        // answer is true.
        if (!open(root_, path))
            return false;
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.refCount) {
                // Copied before pop_back, which would otherwise leave the reference dangling.
                const Frame done = frame;
                path.pop_back();
                state_[done.index] = Done;
                height_[done.index] = done.height;
                nodes_[done.index] = done.nodes;
                // The root has no parent to report to; its totals were checked against the limits
                // while they grew.
                if (!path.empty() && !addChild(path, done.index))
                    return false;
                continue;
            }
            const std::uint64_t slot = frame.next++;
            // open has checked that refCount references fit before the offset table, so this read
            // stays in bounds.
            const std::uint64_t child = bigEndian(d_ + frame.refs + slot * refSize_, refSize_);
            if (child >= objectCount_)
                return false;
            // Keys fill the first half of a dictionary's references and values the second: a
            // dictionary of 3 pairs has refCount 6 and checks slots 0 to 2 as keys.
            if (frame.dict && slot < frame.refCount / 2 && !isPlainKey(child))
                return false;
            switch (state_[child]) {
            case Open: // a container inside itself never ends
                return false;
            // A shared object reached again: its remembered totals are charged once more instead
            // of walking it, so repeated references to one subtree count at their full expanded
            // size.
            case Done:
                if (!addChild(path, child))
                    return false;
                break;
            case Unseen:
                if (!open(child, path))
                    return false;
                break;
            }
        }
        return true;
    }

private:
    enum State : std::uint8_t { Unseen, Open, Done };
    // One open container on the path; height is 1 plus its tallest finished child, and nodes is 1
    // plus every child's expanded count.
    struct Frame {
        std::uint64_t index;
        std::uint64_t refs;     // offset of the first reference
        std::uint64_t refCount; // keys and values together for a dictionary
        bool dict;
        std::uint64_t next = 0;
        unsigned height = 1;
        std::uint64_t nodes = 1;
    };

    // Refuses any layout whose offset table would not fit between the magic and the trailer. The
    // last test makes objectCount_ entries of offsetSize_ bytes fit: 40 bytes of table with 2-byte
    // offsets allow at most 20 objects.
    bool readTrailer()
    {
        if (size_ < binaryMagic.size() + trailerSize)
            return false;
        const unsigned char* trailer = d_ + size_ - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        root_ = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        const std::uint64_t tableEnd = size_ - trailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0
            || root_ >= objectCount_ || tableOffset_ < binaryMagic.size() || tableOffset_ >= tableEnd
            || objectCount_ > (tableEnd - tableOffset_) / offsetSize_)
            return false;
        // The caller's limit can only tighten the size-based bound. Because nodeLimit_ is at most
        // 4 * size + 256, adding two counts that each passed it cannot overflow.
        nodeLimit_ = std::min(nodesPerByte * size_ + nodeAllowance, callerLimit_);
        return true;
    }

    // The object's type and count as libplist reads them: the marker's low nibble, or, when
    // that is 0xF, the integer object that follows. `payload` is where its contents begin.
    bool header(std::uint64_t index, unsigned& type, std::uint64_t& count, std::uint64_t& payload) const
    {
        // Offsets must point before the table, so every marker byte lies inside the file; payload
        // bounds below are likewise taken against tableOffset_.
        const std::uint64_t offset = bigEndian(d_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset >= tableOffset_)
            return false;
        const unsigned char marker = d_[offset];
        type = marker >> 4;
        count = marker & 0xF;
        payload = offset + 1;
        // Only these types carry a length in the low nibble: data, the two string kinds, array,
        // set and dictionary.
        const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
        // 0xF means the length follows as an integer object: marker 0x1N with N at most 3, so 1,
        // 2, 4 or 8 big-endian bytes. For example 0x5F 0x10 0x14 is an ASCII string of 20
        // characters.
        if (counted && count == 0xF) {
            if (payload >= tableOffset_)
                return false;
            const unsigned char lengthMarker = d_[payload++];
            if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0xF) > 3)
                return false;
            const unsigned width = 1u << (lengthMarker & 0xF);
            if (width > tableOffset_ - payload)
                return false;
            count = bigEndian(d_ + payload, width);
            payload += width;
        }
        return true;
    }

    // A string without U+0000: the only kind of key whose text libplist hands back safely.
    bool isPlainKey(std::uint64_t index) const
    {
        unsigned type = 0;
        std::uint64_t count = 0, payload = 0;
        if (!header(index, type, count, payload))
            return false;
        // room is what lies between the payload and the offset table. Type 0x5 holds count bytes,
        // type 0x6 holds count UTF-16 units of two bytes each, and any other type is refused as a
        // key.
        const std::uint64_t room = tableOffset_ - payload;
        if (type == 0x5)
            return count <= room && !std::memchr(d_ + payload, 0, count);
        // Comparing count with room / 2, rather than 2 * count with room, keeps a huge count from
        // overflowing.
        if (type != 0x6 || count > room / 2)
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            // A unit is U+0000 only when both of its bytes are zero.
            if (d_[payload + 2 * i] == 0 && d_[payload + 2 * i + 1] == 0)
                return false;
        }
        return true;
    }

    // Leaves are finished at once with height and nodes of 1 and charged to the parent; arrays,
    // sets and dictionaries get a frame and stay Open until every reference is read.
    bool open(std::uint64_t index, std::vector<Frame>& path)
    {
        unsigned type = 0;
        std::uint64_t count = 0, payload = 0;
        if (!header(index, type, count, payload))
            return false;
        const bool dict = type == 0xD;
        if (type != 0xA && type != 0xC && !dict) {
            state_[index] = Done;
            height_[index] = 1;
            nodes_[index] = 1;
            return path.empty() || addChild(path, index);
        }
        // A dictionary holds count keys and count values, so half as many entries fit: with 10
        // bytes of room and 1-byte references, at most 5 pairs or 10 array entries.
        const std::uint64_t room = (tableOffset_ - payload) / refSize_;
        if (count > (dict ? room / 2 : room))
            return false;
        // path.size() is the number of containers already open, so at most depthLimit frames are
        // ever on the path.
        if (path.size() + 1 > depthLimit)
            return false;
        state_[index] = Open;
        path.push_back(Frame{index, payload, dict ? 2 * count : count, dict});
        return true;
    }

    // Folds a finished child into the top frame. The test uses the child's own height, so a
    // subtree finished at a shallow place and referenced again deep down is refused there if it
    // would reach past depthLimit.
    bool addChild(std::vector<Frame>& path, std::uint64_t child)
    {
        if (path.size() + height_[child] > depthLimit)
            return false;
        Frame& parent = path.back();
        parent.height = std::max(parent.height, height_[child] + 1u);
        parent.nodes += nodes_[child];
        // Refused as soon as one container's expanded count passes the limit; a parent's count
        // includes every child's, so the root's count is the whole expansion.
        return parent.nodes <= nodeLimit_;
    }

    // One frame for each container depth from 0 to maxNesting.
    static constexpr std::size_t depthLimit = maxNesting + 1;

    const unsigned char* d_;
    std::size_t size_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t callerLimit_;
    std::uint64_t objectCount_ = 0, root_ = 0, tableOffset_ = 0, nodeLimit_ = 0;
    std::vector<std::uint8_t> state_;
    // Stored heights stay within depthLimit + 1, far inside 16 bits.
    std::vector<std::uint16_t> height_;
    std::vector<std::uint64_t> nodes_;
};

// ---- XML -------------------------------------------------------------------------------
//
// Counts element nesting the way libplist tokenizes: a tag ends at the first '<' or '>',
// comments, declarations and CDATA are skipped. Where readers could disagree on a tag's
// end (a quoted attribute holding brackets) the input is refused, so the count is never
// below what libplist builds.

class XmlScan {
public:
    // elementsLeft_ starts at the caller's limit and drops by one for each opening or self-closing
    // tag.
    XmlScan(const char* data, std::size_t size, std::uint64_t elementLimit)
        : p_(data), end_(data + size), elementsLeft_(elementLimit)
    {
    }

    // Text between tags is never examined. Each step leaves p_ past the construct it consumed, or
    // at a '<' that starts the next tag.
    bool run()
    {
        // XML has no U+0000; libplist would carry a raw one into a key.
        if (std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_)))
            return false;
        for (;;) {
            p_ = static_cast<const char*>(std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_)));
            if (!p_)
                return true;
            if (!step())
                return false;
        }
    }

private:
    bool startsWith(const char* p, std::string_view text) const
    {
        return static_cast<std::size_t>(end_ - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
    }

    // Points just past the first match, so a comment's scan resumes after "-->"; null when there
    // is no match.
    const char* find(const char* from, std::string_view text) const
    {
        const auto found = std::string_view(from, static_cast<std::size_t>(end_ - from)).find(text);
        return found == std::string_view::npos ? nullptr : from + found + text.size();
    }

    // Past a quoted section that starts at `p`; none when it is unclosed or holds a bracket.
    const char* skipQuote(const char* p) const
    {
        // Square brackets are refused too, because a DOCTYPE's internal subset is found by '[' and
        // ']'.
        const char quote = *p;
        for (++p; p < end_ && *p != quote; ++p) {
            if (*p == '<' || *p == '>' || *p == '[' || *p == ']')
                return nullptr;
        }
        // An unclosed quote runs to the end and is refused.
        return p < end_ ? p + 1 : nullptr;
    }

    // The first of `stops` outside quotes, from `p`.
    const char* scanTo(const char* p, std::string_view stops) const
    {
        // A null from skipQuote ends the loop, so a refused quote refuses the whole scan.
        while (p && p < end_) {
            if (*p == '"' || *p == '\'')
                p = skipQuote(p);
            else if (stops.find(*p) != std::string_view::npos)
                return p;
            else
                ++p;
        }
        return nullptr;
    }

    // Past `terminator`, found outside quotes.
    const char* scanPast(const char* p, std::string_view terminator) const
    {
        // Looks for the terminator's first character outside quotes, then checks the whole text;
        // for "?>" a lone '?' is stepped over and the search goes on.
        while ((p = scanTo(p, terminator.substr(0, 1)))) {
            if (startsWith(p, terminator))
                return p + terminator.size();
            ++p;
        }
        return nullptr;
    }

    // Order matters: the longer prefixes starting with "<!" are tried before the bare "<!", which
    // is refused, and "</" before a plain start tag.
    bool step()
    {
        if (startsWith(p_, "<!--"))
            return (p_ = find(p_ + 4, "-->")) != nullptr;
        if (startsWith(p_, "<![CDATA["))
            return (p_ = find(p_ + 9, "]]>")) != nullptr;
        if (startsWith(p_, "<!DOCTYPE")) {
            // A DOCTYPE ends at '>' unless it opens an internal subset with '[', which must then
            // close with "]>".
            const char* stop = scanTo(p_ + 9, "[>");
            if (!stop)
                return false;
            p_ = *stop == '[' ? scanPast(stop + 1, "]>") : stop + 1;
            return p_ != nullptr;
        }
        if (startsWith(p_, "<!"))
            return false;
        if (startsWith(p_, "<?"))
            return (p_ = scanPast(p_ + 2, "?>")) != nullptr;

        const bool closing = startsWith(p_, "</");
        const char* name = p_ + (closing ? 2 : 1);
        // The tag ends at the first '<' or '>' outside quotes.
        const char* stop = scanTo(name, "<>");
        if (!stop)
            return false;
        const char* nameEnd = name;
        // The name runs to the first blank, so "<array >" and "</array>" both yield array.
        while (nameEnd < stop && !std::strchr(" \t\r\n", *nameEnd))
            ++nameEnd;
        const std::string_view tag(name, static_cast<std::size_t>(nameEnd - name));
        if (closing) {
            // A closing tag must match the innermost open one; a stray or crossed closing tag
            // refuses the input.
            if (open_.empty() || open_.back() != tag)
                return false;
            open_.pop_back();
        } else {
            // Self-closing elements count too: with a limit of 2, the third opening tag is
            // refused.
            if (elementsLeft_-- == 0)
                return false;
            // "<true/>" opens and closes at once, so nothing is pushed.
            if (!(*stop == '>' && stop[-1] == '/')) {
                if (open_.size() >= elementLimit)
                    return false;
                open_.push_back(tag);
            }
        }
        // A tag cut short by '<' ends there; that '<' starts the next one.
        p_ = *stop == '>' ? stop + 1 : stop;
        return true;
    }

    // The plist element, the containers at depths 0 to maxNesting, and a leaf element.
    static constexpr std::size_t elementLimit = maxNesting + 3;

    const char* p_;
    const char* end_;
    std::uint64_t elementsLeft_;
    // Views into the input bytes, which outlive the scan.
    std::vector<std::string_view> open_;
};

} // namespace

bool isBinary(const QByteArray& data)
{
    return data.startsWith(QByteArrayView(binaryMagic.data(), static_cast<qsizetype>(binaryMagic.size())));
}

bool isSafeToParse(const QByteArray& data, std::uint64_t nodeLimit)
{
    const auto size = static_cast<std::size_t>(data.size());
    if (isBinary(data))
        return BinaryScan(reinterpret_cast<const unsigned char*>(data.constData()), size, nodeLimit).run();
    // The caller's limit caps expanded values in the binary scan and elements in the XML one.
    return XmlScan(data.constData(), size, nodeLimit).run();
}

} // namespace platform::PropertyList
