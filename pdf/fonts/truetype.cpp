// Reading font files: the table directory (collections too), the tables
// and the character maps.
#include "pdf/fonts/truetype.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"

namespace pdf {

namespace {

constexpr std::uint32_t kTagTtcf = MakeTag("ttcf");
constexpr std::uint32_t kTagTrue = MakeTag("true");
constexpr std::uint32_t kTagOtto = MakeTag("OTTO");

// Every read failure in this file goes through this function as an Error carrying the given
// message.
[[noreturn]] void Fail(const char* message)
{
    throw Error(message);
}

}  // namespace

void NeedBytes(std::string_view data, std::size_t offset, std::size_t size, const char* message)
{
    // Compares size against the bytes remaining rather than computing offset + size, so a huge
    // size cannot wrap around and pass.
    if (offset > data.size() || size > data.size() - offset)
        Fail(message);
}

// All readers are big-endian and throw with the caller's message when the bytes run short.
std::uint8_t ReadU8(std::string_view data, std::size_t offset, const char* message)
{
    NeedBytes(data, offset, 1, message);
    return static_cast<std::uint8_t>(data[offset]);
}

std::uint16_t ReadU16(std::string_view data, std::size_t offset, const char* message)
{
    NeedBytes(data, offset, 2, message);
    auto p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::int16_t ReadI16(std::string_view data, std::size_t offset, const char* message)
{
    return static_cast<std::int16_t>(ReadU16(data, offset, message));
}

std::uint32_t ReadU32(std::string_view data, std::size_t offset, const char* message)
{
    NeedBytes(data, offset, 4, message);
    auto p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Writers append big-endian bytes. SetU16 below overwrites bytes in place, and only within buf.
void PutU16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

void PutU32(std::string& out, std::uint32_t v)
{
    PutU16(out, static_cast<std::uint16_t>(v >> 16));
    PutU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

void SetU16(std::string& buf, std::size_t offset, std::uint16_t v)
{
    NeedBytes(buf, offset, 2, kBadFontFormat);
    buf[offset] = static_cast<char>(v >> 8);
    buf[offset + 1] = static_cast<char>(v & 0xFF);
}

// ---------------------------------------------------------------------------
// Font files

// The bytes of a font file: a read-only mapping of the file, or a buffer.
struct TFontFile::Blob {
    // owned holds bytes that were read or handed over. map and mapSize are kept for munmap. bytes
    // views whichever of the two holds the data.
    std::string owned;
    void* map = nullptr;
    std::size_t mapSize = 0;
    std::string_view bytes;

    Blob() = default;
    // Copying is deleted because a copy would munmap the same mapping twice, and a copied bytes
    // view would still point into the other blob's owned string.
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob()
    {
        if (map)
            munmap(map, mapSize);
    }
};

TFontFile TFontFile::FromBytes(std::string bytes, std::uint32_t index)
{
    auto blob = std::make_shared<Blob>();
    blob->owned = std::move(bytes);
    // The view is taken after the move, so it points at the blob's own string and not at the
    // moved-from argument.
    blob->bytes = blob->owned;
    return Open(std::move(blob), index);
}

TFontFile TFontFile::FromPath(const std::string& path, std::uint32_t index)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(kNoFontData);
    auto blob = std::make_shared<Blob>();
    struct stat st {};
    // Anything but a regular file, or a failed fstat, counts as no font data.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(kNoFontData);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Mapping spares reading the parts of a large face (most of a CJK glyf)
    // that a subset never touches.
    void* map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // When mapping fails or the file is empty, the file is read in 64 KiB pieces. An empty file
    // then leaves no bytes, and Open's first read throws.
    if (map != MAP_FAILED) {
        blob->map = map;
        blob->mapSize = size;
        blob->bytes = std::string_view(static_cast<const char*>(map), size);
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // A read interrupted by a signal is retried, not treated as an error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ::close(fd);
                Fail(kNoFontData);
            }
            if (n == 0)
                break;
            blob->owned.append(buf, static_cast<std::size_t>(n));
        }
        blob->bytes = blob->owned;
    }
    ::close(fd);
    // The mapping stays valid after the descriptor is closed, so only the blob's destructor
    // releases it.
    return Open(std::move(blob), index);
}

TFontFile TFontFile::Open(std::shared_ptr<const Blob> blob, std::uint32_t index)
{
    TFontFile f;
    f.blob_ = std::move(blob);
    f.index_ = index;
    const std::string_view data = f.blob_->bytes;

    std::size_t faceOffset = 0;
    // A collection header holds 'ttcf', a version, the face count at byte 8, and one 32-bit offset
    // per face from byte 12.
    if (ReadU32(data, 0) == kTagTtcf) {
        f.collection_ = true;
        f.faceCount_ = ReadU32(data, 8);
        if (index >= f.faceCount_)
            Fail(kBadFontFormat);
        faceOffset = ReadU32(data, 12 + std::size_t(4) * index);
    } else if (index != 0) {
        Fail(kBadFontFormat);
    }

    f.sfntVersion_ = ReadU32(data, faceOffset);
    // Accepts TrueType version 1.0, 'true' and 'OTTO' faces.
    if (f.sfntVersion_ != 0x00010000 && f.sfntVersion_ != kTagTrue && f.sfntVersion_ != kTagOtto)
        Fail(kBadFontFormat);
    const std::uint16_t numTables = ReadU16(data, faceOffset + 4);
    // The whole directory is bounds-checked at once, before any record is read.
    NeedBytes(data, faceOffset + 12, std::size_t(16) * numTables, kBadFontFormat);
    f.tables_.reserve(numTables);
    for (std::size_t i = 0; i < numTables; ++i) {
        const std::size_t at = faceOffset + 12 + 16 * i;
        // Records keep tag, checksum, offset and length. Offsets count from the start of the file,
        // even inside a collection, and a table's bounds are checked only when it is read.
        f.tables_.push_back({ReadU32(data, at), ReadU32(data, at + 4), ReadU32(data, at + 8),
                             ReadU32(data, at + 12)});
    }
    return f;
}

// Linear search; with duplicate tags the first record wins.
const TTableRecord* TFontFile::FindTable(std::uint32_t tag) const
{
    for (const auto& t : tables_)
        if (t.Tag == tag)
            return &t;
    return nullptr;
}

// A missing table throws kNoFontData. TryTable returns nullopt for a missing table, but a table
// that lies outside the file still throws.
std::string_view TFontFile::Table(std::uint32_t tag) const
{
    auto t = TryTable(tag);
    if (!t)
        Fail(kNoFontData);
    return *t;
}

std::optional<std::string_view> TFontFile::TryTable(std::uint32_t tag) const
{
    const TTableRecord* t = FindTable(tag);
    if (!t)
        return std::nullopt;
    const std::string_view data = blob_->bytes;
    NeedBytes(data, t->Offset, t->Length, kNoFontData);
    return data.substr(t->Offset, t->Length);
}

std::string_view TFontFile::FileBytes() const
{
    return blob_->bytes;
}

std::string TFontFile::WholeFont() const
{
    // A single face is returned byte for byte.
    if (!collection_)
        return std::string(blob_->bytes);

    // A face of a collection: its own offset table and directory, with the
    // tables laid out after them at 4-byte boundaries.
    const std::size_t count = tables_.size();
    std::uint16_t entrySelector = 0;
    // Same search fields as AssembleFont, with all three set to 0 for an empty directory. Tables
    // keep the source order and the source checksums; only their offsets change.
    while ((std::size_t(2) << entrySelector) <= count)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(16u << entrySelector);

    std::string out;
    PutU32(out, sfntVersion_);
    PutU16(out, static_cast<std::uint16_t>(count));
    PutU16(out, count ? searchRange : 0);
    PutU16(out, count ? entrySelector : 0);
    PutU16(out, static_cast<std::uint16_t>(count * 16 - (count ? searchRange : 0)));
    std::size_t offset = 12 + 16 * count;
    std::vector<std::string_view> bodies;
    const std::string_view data = blob_->bytes;
    for (const auto& t : tables_) {
        NeedBytes(data, t.Offset, t.Length, kNoFontData);
        bodies.push_back(data.substr(t.Offset, t.Length));
        PutU32(out, t.Tag);
        PutU32(out, t.CheckSum);
        PutU32(out, static_cast<std::uint32_t>(offset));
        PutU32(out, t.Length);
        offset += Round4(t.Length);
    }
    out.reserve(offset);
    for (auto body : bodies) {
        out += body;
        out.append(Round4(body.size()) - body.size(), '\0');
    }
    return out;
}

std::uint32_t TableChecksum(std::string_view data)
{
    std::uint32_t sum = 0;
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t i = 0;
    // Sums big-endian 32-bit words modulo 2^32. Trailing bytes count as a word padded with zeros,
    // so 01 02 03 04 05 sums to 0x01020304 + 0x05000000.
    for (; i + 4 <= data.size(); i += 4)
        sum += (std::uint32_t(p[i]) << 24) | (std::uint32_t(p[i + 1]) << 16) |
               (std::uint32_t(p[i + 2]) << 8) | std::uint32_t(p[i + 3]);
    std::uint32_t last = 0;
    for (int shift = 24; i < data.size(); ++i, shift -= 8)
        last |= std::uint32_t(p[i]) << shift;
    return sum + last;
}

bool IsFixedPitch(const TFontFile& font)
{
    try {
        auto post = font.TryTable(MakeTag("post"));
        // isFixedPitch is the 32-bit field at byte 12 of post. A missing, short or unreadable
        // table counts as proportional.
        return post && post->size() >= 16 && ReadU32(*post, 12) != 0;
    } catch (const Error&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// cmap

TCmapFormat4 ReadCmapFormat4(std::string_view cmap, const char* seekError)
{
    const std::uint16_t numTables = ReadU16(cmap, 2);
    std::uint32_t offset = 0;
    bool symbol = false;
    // A Windows Unicode BMP (3,1) subtable wins at once. Otherwise the last Windows Symbol (3,0)
    // subtable seen is used. With neither, offset stays 0 and the format check reads the table's
    // version word.
    for (std::size_t i = 0; i < numTables; ++i) {
        const std::size_t at = 4 + 8 * i;
        const std::uint16_t platform = ReadU16(cmap, at);
        const std::uint16_t encoding = ReadU16(cmap, at + 2);
        const std::uint32_t o = ReadU32(cmap, at + 4);
        if (platform == 3 && encoding == 1) {
            offset = o;
            symbol = false;
            break;
        }
        if (platform == 3 && encoding == 0) {
            offset = o;
            symbol = true;
        }
    }
    // The caller chooses the error for a subtable starting beyond the table.
    if (offset > cmap.size())
        Fail(seekError);

    if (ReadU16(cmap, offset) != 4)
        Fail(kBadFontFormat);
    const std::uint16_t length = ReadU16(cmap, offset + 2);
    TCmapFormat4 m;
    m.Symbol = symbol;
    m.SegCount = ReadU16(cmap, offset + 6) / 2;
    const std::size_t n = m.SegCount;
    // The end codes follow seven header words. Start codes follow one reserved pad word after
    // them, and each array is 2n bytes. For example, n = 3 puts start codes at offset+22 and the
    // glyph id array at offset+40.
    const std::size_t endAt = offset + 14;
    const std::size_t startAt = endAt + 2 * n + 2;  // after the reserved pad word
    const std::size_t deltaAt = startAt + 2 * n;
    const std::size_t rangeAt = deltaAt + 2 * n;
    const std::size_t arrayAt = rangeAt + 2 * n;
    // All four arrays must lie inside the table before any of them is read.
    NeedBytes(cmap, offset, arrayAt - offset, kBadFontFormat);
    m.EndCode.resize(n);
    m.StartCode.resize(n);
    m.IdDelta.resize(n);
    m.IdRangeOffset.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        m.EndCode[i] = ReadU16(cmap, endAt + 2 * i);
        m.StartCode[i] = ReadU16(cmap, startAt + 2 * i);
        m.IdDelta[i] = ReadI16(cmap, deltaAt + 2 * i);
        m.IdRangeOffset[i] = ReadU16(cmap, rangeAt + 2 * i);
    }
    // The glyph id array is what the subtable's length leaves after the
    // header and the four arrays, but never more than the table holds.
    const long declared = long(length / 2) - 8 - 4 * long(n);
    const std::size_t available = (cmap.size() - arrayAt) / 2;
    const std::size_t words = declared > 0 ? std::min<std::size_t>(std::size_t(declared), available) : 0;
    m.GlyphIdArray.resize(words);
    for (std::size_t i = 0; i < words; ++i)
        m.GlyphIdArray[i] = ReadU16(cmap, arrayAt + 2 * i);

    // Well-formed segments never overlap, so more than 65536 codes means a
    // hostile table; refusing it bounds every walk over the codes.
    std::size_t codes = 0;
    // Counts the codes of every segment but the last; segments whose end lies before their start
    // count none.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (m.EndCode[i] >= m.StartCode[i])
            codes += std::size_t(m.EndCode[i]) - m.StartCode[i] + 1;
    if (codes > 65536)
        Fail(kBadFontFormat);
    return m;
}

std::uint16_t SegmentGlyph(const TCmapFormat4& map, std::uint16_t c, std::size_t i)
{
    // A code outside segment i, or an i past the last segment, maps to glyph 0.
    if (i >= map.SegCount || c > map.EndCode[i] || c < map.StartCode[i])
        return 0;
    if (map.IdRangeOffset[i] == 0)
        return static_cast<std::uint16_t>(c + map.IdDelta[i]);
    // Turns the subtable's pointer arithmetic into an index: idRangeOffset[i] sits n - i words
    // before the glyph id array. For example, n = 3, i = 1 and idRangeOffset 4 give index c -
    // start.
    const long index = long(map.IdRangeOffset[i] / 2) + long(i) - long(map.SegCount) +
                       (long(c) - long(map.StartCode[i]));
    if (index < 0 || std::size_t(index) >= map.GlyphIdArray.size())
        return 0;
    const std::uint16_t g = map.GlyphIdArray[std::size_t(index)];
    // A zero entry stays glyph 0. Any other entry also gets the delta, modulo 65536.
    return g == 0 ? 0 : static_cast<std::uint16_t>(g + map.IdDelta[i]);
}

TCharMap::TCharMap(std::string_view cmap)
{
    // A format 12 subtable for Unicode reaches beyond the BMP and, where a
    // face has one, holds everything its format 4 subtable holds.
    const std::uint16_t numTables = ReadU16(cmap, 2);
    // Stops at the first usable format 12 subtable. One with no groups leaves groups_ empty, so
    // the search goes on.
    for (std::size_t i = 0; i < numTables && groups_.empty(); ++i) {
        const std::size_t at = 4 + 8 * i;
        const std::uint16_t platform = ReadU16(cmap, at), encoding = ReadU16(cmap, at + 2);
        const std::uint32_t o = ReadU32(cmap, at + 4);
        // Only Windows UCS-4 and Unicode full-repertoire subtables are considered.
        if (!((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6))))
            continue;
        if (o >= cmap.size() || ReadU16(cmap, o) != 12)
            continue;
        // The group count sits at byte 12, after format, reserved, length and language.
        const std::uint32_t count = ReadU32(cmap, o + 12);
        NeedBytes(cmap, o + 16, std::size_t(count) * 12, kBadFontFormat);
        std::uint64_t codes = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t g = o + 16 + std::size_t(k) * 12;
            Group group{ReadU32(cmap, g), ReadU32(cmap, g + 4), ReadU32(cmap, g + 8)};
            // Groups must be ascending, must not overlap and must stay within Unicode. The binary
            // search in Glyph relies on this order.
            if (group.start > group.end || group.end > 0x10FFFF ||
                (!groups_.empty() && group.start <= groups_.back().end))
                Fail(kBadFontFormat);
            codes += group.end - group.start + 1;
            groups_.push_back(group);
        }
        if (codes > 0x110000)
            Fail(kBadFontFormat);
    }
    if (groups_.empty())
        f4_ = ReadCmapFormat4(cmap, kBadFontFormat);
}

std::uint16_t TCharMap::Glyph(std::uint32_t cp) const
{
    if (!groups_.empty()) {
        // Finds the first group ending at or after cp. If that group starts above cp, cp falls in
        // a gap.
        auto it = std::lower_bound(groups_.begin(), groups_.end(), cp,
                                   [](const Group& g, std::uint32_t c) { return g.end < c; });
        if (it == groups_.end() || it->start > cp)
            return 0;
        // For example, a group starting at U+4E00 with glyph 100 maps U+4E05 to glyph 105. Glyph
        // ids beyond 16 bits map to 0.
        const std::uint32_t glyph = it->glyph + (cp - it->start);
        return glyph <= 0xFFFF ? static_cast<std::uint16_t>(glyph) : 0;
    }
    if (cp > 0xFFFF)
        return 0;
    const auto c = static_cast<std::uint16_t>(cp);
    // Takes the first segment whose end code reaches c, assuming the font lists end codes in
    // ascending order. SegmentGlyph then checks the segment's start code.
    auto it = std::lower_bound(f4_.EndCode.begin(), f4_.EndCode.end(), c);
    if (it == f4_.EndCode.end())
        return 0;
    return SegmentGlyph(f4_, c, static_cast<std::size_t>(it - f4_.EndCode.begin()));
}

std::uint16_t TCharMap::AnsiGlyph(std::uint8_t code) const
{
    if (!Symbol())
        return Glyph(WinAnsiToUnicode(code));
    // A symbol face is tried at U+F000 + code first, then at the raw code. For example, code 0x41
    // tries U+F041, then U+0041.
    const std::uint16_t g = Glyph(0xF000u | code);
    return g ? g : Glyph(code);
}

// Calls f for each mapped code in table order and stops as soon as f returns false. Format 12
// codes whose glyph id exceeds 16 bits are skipped.
void TCharMap::ForEach(const std::function<bool(std::uint32_t, std::uint16_t)>& f) const
{
    if (!groups_.empty()) {
        for (const Group& g : groups_)
            for (std::uint32_t c = g.start; c <= g.end; ++c) {
                const std::uint32_t glyph = g.glyph + (c - g.start);
                if (glyph <= 0xFFFF && !f(c, static_cast<std::uint16_t>(glyph)))
                    return;
            }
        return;
    }
    for (std::size_t i = 0; i < f4_.SegCount; ++i)
        for (std::uint32_t c = f4_.StartCode[i]; c <= f4_.EndCode[i] && c < 0xFFFF; ++c) {
            const std::uint16_t glyph = SegmentGlyph(f4_, static_cast<std::uint16_t>(c), i);
            if (glyph && !f(c, glyph))
                return;
        }
}

}  // namespace pdf
