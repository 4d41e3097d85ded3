#include "pdf/truetype.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/errors.h"
#include "pdf/misc.h"
#include "pdf/winansi.h"

namespace pdf {

namespace {

constexpr std::uint32_t kTagTtcf = MakeTag("ttcf");
constexpr std::uint32_t kTagTrue = MakeTag("true");
constexpr std::uint32_t kTagOtto = MakeTag("OTTO");

[[noreturn]] void Fail(const char* message)
{
    throw Error(message);
}

void Need(std::string_view data, std::size_t offset, std::size_t size, const char* message)
{
    if (offset > data.size() || size > data.size() - offset)
        Fail(message);
}

std::size_t Round4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

}  // namespace

std::uint8_t ReadU8(std::string_view data, std::size_t offset, const char* message)
{
    Need(data, offset, 1, message);
    return static_cast<std::uint8_t>(data[offset]);
}

std::uint16_t ReadU16(std::string_view data, std::size_t offset, const char* message)
{
    Need(data, offset, 2, message);
    auto p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::int16_t ReadI16(std::string_view data, std::size_t offset, const char* message)
{
    return static_cast<std::int16_t>(ReadU16(data, offset, message));
}

std::uint32_t ReadU32(std::string_view data, std::size_t offset, const char* message)
{
    Need(data, offset, 4, message);
    auto p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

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
    Need(buf, offset, 2, kBadFontFormat);
    buf[offset] = static_cast<char>(v >> 8);
    buf[offset + 1] = static_cast<char>(v & 0xFF);
}

// ---------------------------------------------------------------------------
// Font files

// The bytes of a font file: a read-only mapping of the file, or a buffer.
struct TFontFile::Blob {
    std::string owned;
    void* map = nullptr;
    std::size_t mapSize = 0;
    std::string_view bytes;

    Blob() = default;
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
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(kNoFontData);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Mapping spares reading the parts of a large face (most of a CJK glyf)
    // that a subset never touches.
    void* map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        blob->map = map;
        blob->mapSize = size;
        blob->bytes = std::string_view(static_cast<const char*>(map), size);
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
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
    return Open(std::move(blob), index);
}

TFontFile TFontFile::Open(std::shared_ptr<const Blob> blob, std::uint32_t index)
{
    TFontFile f;
    f.blob_ = std::move(blob);
    f.index_ = index;
    const std::string_view data = f.blob_->bytes;

    std::size_t faceOffset = 0;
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
    if (f.sfntVersion_ != 0x00010000 && f.sfntVersion_ != kTagTrue && f.sfntVersion_ != kTagOtto)
        Fail(kBadFontFormat);
    const std::uint16_t numTables = ReadU16(data, faceOffset + 4);
    Need(data, faceOffset + 12, std::size_t(16) * numTables, kBadFontFormat);
    f.tables_.reserve(numTables);
    for (std::size_t i = 0; i < numTables; ++i) {
        const std::size_t at = faceOffset + 12 + 16 * i;
        f.tables_.push_back({ReadU32(data, at), ReadU32(data, at + 4), ReadU32(data, at + 8),
                             ReadU32(data, at + 12)});
    }
    return f;
}

const TTableRecord* TFontFile::FindTable(std::uint32_t tag) const
{
    for (const auto& t : tables_)
        if (t.Tag == tag)
            return &t;
    return nullptr;
}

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
    Need(data, t->Offset, t->Length, kNoFontData);
    return data.substr(t->Offset, t->Length);
}

std::string_view TFontFile::FileBytes() const
{
    return blob_->bytes;
}

std::string TFontFile::WholeFont() const
{
    if (!collection_)
        return std::string(blob_->bytes);

    // A face of a collection: its own offset table and directory, with the
    // tables laid out after them at 4-byte boundaries.
    const std::size_t count = tables_.size();
    std::uint16_t entrySelector = 0;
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
        Need(data, t.Offset, t.Length, kNoFontData);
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
    if (offset > cmap.size())
        Fail(seekError);

    if (ReadU16(cmap, offset) != 4)
        Fail(kBadFontFormat);
    const std::uint16_t length = ReadU16(cmap, offset + 2);
    TCmapFormat4 m;
    m.Symbol = symbol;
    m.SegCount = ReadU16(cmap, offset + 6) / 2;
    const std::size_t n = m.SegCount;
    const std::size_t endAt = offset + 14;
    const std::size_t startAt = endAt + 2 * n + 2;  // after the reserved pad word
    const std::size_t deltaAt = startAt + 2 * n;
    const std::size_t rangeAt = deltaAt + 2 * n;
    const std::size_t arrayAt = rangeAt + 2 * n;
    Need(cmap, offset, arrayAt - offset, kBadFontFormat);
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
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (m.EndCode[i] >= m.StartCode[i])
            codes += std::size_t(m.EndCode[i]) - m.StartCode[i] + 1;
    if (codes > 65536)
        Fail(kBadFontFormat);
    return m;
}

std::uint16_t SegmentGlyph(const TCmapFormat4& map, std::uint16_t c, std::size_t i)
{
    if (i >= map.SegCount || c > map.EndCode[i] || c < map.StartCode[i])
        return 0;
    if (map.IdRangeOffset[i] == 0)
        return static_cast<std::uint16_t>(c + map.IdDelta[i]);
    const long index = long(map.IdRangeOffset[i] / 2) + long(i) - long(map.SegCount) +
                       (long(c) - long(map.StartCode[i]));
    if (index < 0 || std::size_t(index) >= map.GlyphIdArray.size())
        return 0;
    const std::uint16_t g = map.GlyphIdArray[std::size_t(index)];
    return g == 0 ? 0 : static_cast<std::uint16_t>(g + map.IdDelta[i]);
}

TCharMap::TCharMap(std::string_view cmap)
{
    // A format 12 subtable for Unicode reaches beyond the BMP and, where a
    // face has one, holds everything its format 4 subtable holds.
    const std::uint16_t numTables = ReadU16(cmap, 2);
    for (std::size_t i = 0; i < numTables && groups_.empty(); ++i) {
        const std::size_t at = 4 + 8 * i;
        const std::uint16_t platform = ReadU16(cmap, at), encoding = ReadU16(cmap, at + 2);
        const std::uint32_t o = ReadU32(cmap, at + 4);
        if (!((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6))))
            continue;
        if (o >= cmap.size() || ReadU16(cmap, o) != 12)
            continue;
        const std::uint32_t count = ReadU32(cmap, o + 12);
        Need(cmap, o + 16, std::size_t(count) * 12, kBadFontFormat);
        std::uint64_t codes = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t g = o + 16 + std::size_t(k) * 12;
            Group group{ReadU32(cmap, g), ReadU32(cmap, g + 4), ReadU32(cmap, g + 8)};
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
        auto it = std::lower_bound(groups_.begin(), groups_.end(), cp,
                                   [](const Group& g, std::uint32_t c) { return g.end < c; });
        if (it == groups_.end() || it->start > cp)
            return 0;
        const std::uint32_t glyph = it->glyph + (cp - it->start);
        return glyph <= 0xFFFF ? static_cast<std::uint16_t>(glyph) : 0;
    }
    if (cp > 0xFFFF)
        return 0;
    const auto c = static_cast<std::uint16_t>(cp);
    auto it = std::lower_bound(f4_.EndCode.begin(), f4_.EndCode.end(), c);
    if (it == f4_.EndCode.end())
        return 0;
    return SegmentGlyph(f4_, c, static_cast<std::size_t>(it - f4_.EndCode.begin()));
}

std::uint16_t TCharMap::AnsiGlyph(std::uint8_t code) const
{
    if (!Symbol())
        return Glyph(WinAnsiToUnicode(code));
    const std::uint16_t g = Glyph(0xF000u | code);
    return g ? g : Glyph(code);
}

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

// ---------------------------------------------------------------------------
// Writing font files

std::string AssembleFont(std::vector<std::pair<std::uint32_t, std::string>> tables)
{
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto numTables = static_cast<std::uint16_t>(tables.size());
    std::uint16_t entrySelector = 0;
    while ((2u << entrySelector) <= numTables)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(16u << entrySelector);
    std::string out;
    PutU32(out, 0x00010000);
    PutU16(out, numTables);
    PutU16(out, searchRange);
    PutU16(out, entrySelector);
    PutU16(out, static_cast<std::uint16_t>(numTables * 16 - searchRange));
    std::size_t offset = 12 + 16 * tables.size();
    std::size_t headAt = std::string::npos;
    for (auto& [tag, data] : tables) {
        if (tag == MakeTag("head") && data.size() >= 12) {
            data.replace(8, 4, 4, '\0');  // checkSumAdjustment counts as 0
            headAt = offset;
        }
        PutU32(out, tag);
        PutU32(out, TableChecksum(data));
        PutU32(out, static_cast<std::uint32_t>(offset));
        PutU32(out, static_cast<std::uint32_t>(data.size()));
        offset += Round4(data.size());
    }
    out.reserve(offset);
    for (const auto& t : tables) {
        out += t.second;
        out.append(Round4(t.second.size()) - t.second.size(), '\0');
    }
    if (headAt != std::string::npos) {
        const std::uint32_t adjustment = 0xB1B0AFBAu - TableChecksum(out);
        out[headAt + 8] = static_cast<char>(adjustment >> 24);
        out[headAt + 9] = static_cast<char>(adjustment >> 16);
        out[headAt + 10] = static_cast<char>(adjustment >> 8);
        out[headAt + 11] = static_cast<char>(adjustment);
    }
    return out;
}

namespace {

// UTF-16 of UTF-8 text; bytes that do not decode stand for themselves.
std::u16string Utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = b;
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n > 1 && i + n <= s.size()) {
            cp = b & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// The face's own string for a name ID: Windows English first, then any
// Windows Unicode record, then Macintosh Roman (read as Latin-1).
std::u16string FaceName(std::string_view name, std::uint16_t id)
{
    try {
        const std::uint16_t count = ReadU16(name, 2), strings = ReadU16(name, 4);
        int best = -1;
        std::u16string found;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = 6 + 12 * i;
            const std::uint16_t platform = ReadU16(name, at), encoding = ReadU16(name, at + 2),
                                language = ReadU16(name, at + 4), nameId = ReadU16(name, at + 6),
                                length = ReadU16(name, at + 8), offset = ReadU16(name, at + 10);
            if (nameId != id)
                continue;
            const int rank = platform == 3 && (encoding == 1 || encoding == 10) ? (language == 0x409 ? 3 : 2)
                             : platform == 1 && encoding == 0 && language == 0 ? 1
                                                                                 : 0;
            if (rank <= best || rank == 0)
                continue;
            Need(name, std::size_t(strings) + offset, length, kBadFontFormat);
            const std::string_view bytes = name.substr(std::size_t(strings) + offset, length);
            std::u16string text;
            if (platform == 3)
                for (std::size_t k = 0; k + 1 < bytes.size(); k += 2)
                    text += static_cast<char16_t>(ReadU16(bytes, k));
            else
                for (char c : bytes)
                    text += static_cast<char16_t>(static_cast<unsigned char>(c));
            best = rank;
            found = text;
        }
        return found;
    } catch (const Error&) {
        return {};
    }
}

}  // namespace

std::string FaceNameTable(const TFontFile& font, const std::string& fallbackFamily, std::uint8_t style)
{
    const std::string_view source = font.TryTable(MakeTag("name")).value_or(std::string_view());
    std::u16string names[7];
    for (std::uint16_t id = 1; id <= 6; ++id)
        names[id] = FaceName(source, id);
    if (names[1].empty())
        names[1] = Utf8ToUtf16(fallbackFamily);
    if (names[2].empty())
        names[2] = (style & 3) == 3 ? u"Bold Italic" : (style & 1) ? u"Bold" : (style & 2) ? u"Italic" : u"Regular";
    if (names[4].empty())
        names[4] = names[1] + u" " + names[2];
    if (names[3].empty())
        names[3] = names[4];
    if (names[5].empty())
        names[5] = u"Version 1.0";
    // A PostScript name is printable ASCII without spaces or delimiters.
    std::u16string ps = names[6].empty() ? names[1] + u"-" + names[2] : names[6];
    names[6].clear();
    for (char16_t c : ps)
        if (c > 32 && c < 127 && std::u16string_view(u"[](){}<>/%").find(c) == std::u16string_view::npos)
            names[6] += c;
    if (names[6].empty())
        names[6] = u"Face";

    struct Record {
        std::uint16_t platform, encoding, language, id;
        std::string bytes;
    };
    std::vector<Record> records;
    for (std::uint16_t id = 1; id <= 6; ++id) {
        std::string mac;
        bool ascii = true;
        for (char16_t c : names[id]) {
            ascii = ascii && c < 128;
            mac += static_cast<char>(c);
        }
        if (ascii)
            records.push_back({1, 0, 0, id, mac});
    }
    for (std::uint16_t id = 1; id <= 6; ++id) {
        std::string wide;
        for (char16_t c : names[id])
            PutU16(wide, c);
        records.push_back({3, 1, 0x409, id, wide});
    }
    std::string head, strings;
    PutU16(head, 0);
    PutU16(head, static_cast<std::uint16_t>(records.size()));
    PutU16(head, static_cast<std::uint16_t>(6 + 12 * records.size()));
    for (const auto& r : records) {
        PutU16(head, r.platform);
        PutU16(head, r.encoding);
        PutU16(head, r.language);
        PutU16(head, r.id);
        PutU16(head, static_cast<std::uint16_t>(r.bytes.size()));
        PutU16(head, static_cast<std::uint16_t>(strings.size()));
        strings += r.bytes;
    }
    return head + strings;
}

std::string FacePostTable(const TFontFile& font)
{
    std::string t;
    PutU32(t, 0x00030000);
    const std::string_view source = font.TryTable(MakeTag("post")).value_or(std::string_view());
    if (source.size() >= 16) {
        t.append(source.substr(4, 12));  // italicAngle, underline position and thickness, isFixedPitch
    } else {
        PutU32(t, 0);
        PutU16(t, static_cast<std::uint16_t>(-100));
        PutU16(t, 50);
        PutU32(t, 0);
    }
    t.append(16, '\0');
    return t;
}

// ---------------------------------------------------------------------------
// Glyphs

std::vector<TGlyphNode> SplitGlyphs(std::string_view glyf, std::string_view loca,
                                    std::int16_t indexToLocFormat, std::uint16_t numGlyphs)
{
    const bool wide = indexToLocFormat == 1;
    const std::size_t entry = wide ? 4 : 2;
    Need(loca, 0, entry * (std::size_t(numGlyphs) + 1), kBadFontFormat);
    auto at = [&](std::size_t n) -> std::size_t {
        return wide ? ReadU32(loca, 4 * n) : std::size_t(ReadU16(loca, 2 * n)) * 2;
    };
    std::vector<TGlyphNode> nodes(numGlyphs);
    std::size_t start = at(0);
    for (std::size_t g = 0; g < numGlyphs; ++g) {
        const std::size_t end = at(g + 1);
        if (end < start || end > glyf.size())
            Fail(kBadFontFormat);
        nodes[g].Length = static_cast<std::uint32_t>(end - start);
        nodes[g].Data = glyf.substr(start, end - start);
        start = end;
    }
    return nodes;
}

bool IsCompositeGlyph(const TGlyphNode& node)
{
    return node.Length >= 2 && node.Data.size() >= 2 && static_cast<unsigned char>(node.Data[0]) == 0xFF &&
           static_cast<unsigned char>(node.Data[1]) == 0xFF;
}

std::vector<std::size_t> ComponentIndexOffsets(std::string_view glyph)
{
    constexpr std::uint16_t kArgsAreWords = 0x0001;
    constexpr std::uint16_t kHaveScale = 0x0008;
    constexpr std::uint16_t kMoreComponents = 0x0020;
    constexpr std::uint16_t kHaveXYScale = 0x0040;
    constexpr std::uint16_t kHaveTwoByTwo = 0x0080;

    std::vector<std::size_t> offsets;
    std::size_t pos = 10;  // after the glyph header
    for (;;) {
        const std::uint16_t flags = ReadU16(glyph, pos);
        ReadU16(glyph, pos + 2);
        offsets.push_back(pos + 2);
        pos += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            pos += 2;
        else if (flags & kHaveXYScale)
            pos += 4;
        else if (flags & kHaveTwoByTwo)
            pos += 8;
        if (pos > glyph.size())
            Fail(kBadFontFormat);
        if (!(flags & kMoreComponents))
            break;
    }
    return offsets;
}

void MarkComponents(std::vector<TGlyphNode>& glyphs)
{
    // An explicit stack instead of recursion: a hostile font may chain
    // thousands of composites. A glyph is pushed only when it first becomes
    // used, so loops and shared components end the walk.
    std::vector<std::size_t> pending;
    for (std::size_t g = 0; g < glyphs.size(); ++g)
        if (glyphs[g].Used && IsCompositeGlyph(glyphs[g]))
            pending.push_back(g);
    while (!pending.empty()) {
        const std::string_view data = glyphs[pending.back()].Data;
        pending.pop_back();
        for (std::size_t off : ComponentIndexOffsets(data)) {
            const std::uint16_t c = ReadU16(data, off);
            if (c >= glyphs.size() || glyphs[c].Used)
                continue;
            glyphs[c].Used = true;
            if (IsCompositeGlyph(glyphs[c]))
                pending.push_back(c);
        }
    }
}

// ---------------------------------------------------------------------------
// Unicode-form font data

namespace {

constexpr std::uint32_t kTagCmap = MakeTag("cmap");
constexpr std::uint32_t kTagHmtx = MakeTag("hmtx");
constexpr std::uint32_t kTagMaxp = MakeTag("maxp");
constexpr std::uint32_t kTagHead = MakeTag("head");
constexpr std::uint32_t kTagHhea = MakeTag("hhea");
constexpr std::uint32_t kTagCvt = MakeTag("cvt ");
constexpr std::uint32_t kTagFpgm = MakeTag("fpgm");
constexpr std::uint32_t kTagPrep = MakeTag("prep");
constexpr std::uint32_t kTagLoca = MakeTag("loca");
constexpr std::uint32_t kTagGlyf = MakeTag("glyf");

// A table whose fixed part must be there in full.
std::string_view TableOfAtLeast(const TFontFile& font, std::uint32_t tag, std::size_t size)
{
    std::string_view t = font.Table(tag);
    if (t.size() < size)
        Fail(kNoFontData);
    return t;
}

}  // namespace

TTTFData::TTTFData(TFontFile font, std::string FaceName, std::uint8_t Style, bool Embed)
    : font_(std::move(font)), faceName_(std::move(FaceName)), style_(Style), embed_(Embed)
{
    LoadMetrics();
    glyphOf_.push_back(0);
    text_.emplace_back();
}

std::uint16_t TTTFData::UnitsPerEm() const { return ReadU16(head_, 18); }
std::int16_t TTTFData::IndexToLocFormat() const { return ReadI16(head_, 50); }
std::uint16_t TTTFData::NumberOfHMetrics() const { return ReadU16(hhea_, 34); }
std::uint16_t TTTFData::NumGlyphs() const { return ReadU16(maxp_, 4); }

void TTTFData::LoadMetrics()
{
    map_ = TCharMap(font_.Table(kTagCmap));
    hmtx_ = font_.Table(kTagHmtx);
    maxp_ = TableOfAtLeast(font_, kTagMaxp, 32);
    head_ = TableOfAtLeast(font_, kTagHead, 54);
    hhea_ = TableOfAtLeast(font_, kTagHhea, 36);
    fixedPitch_ = IsFixedPitch(font_);
    // Widths divide by the em and index the long metrics; refuse faces where
    // either would go wrong.
    if (UnitsPerEm() == 0 || NumberOfHMetrics() == 0 || NumGlyphs() == 0 ||
        hmtx_.size() < std::size_t(4) * NumberOfHMetrics())
        Fail(kBadFontFormat);
    bool any = false;
    map_.ForEach([&](std::uint32_t, std::uint16_t) { return !(any = true); });
    if (!any)
        Fail(kBadFontFormat);
}

int TTTFData::GlyphWidth(std::uint16_t glyph) const
{
    const std::uint16_t count = NumberOfHMetrics();
    const std::size_t metric = glyph < count ? glyph : count - 1;
    return static_cast<int>((ReadU16(hmtx_, 4 * metric) * 1000L + UnitsPerEm() / 2) / UnitsPerEm());
}

std::uint16_t TTTFData::Assign(std::uint16_t glyph)
{
    if (glyph >= NumGlyphs() || glyph == 0)
        return 0;
    if (idOf_.empty())
        idOf_.assign(NumGlyphs(), 0);
    if (idOf_[glyph] == 0) {
        idOf_[glyph] = static_cast<std::uint16_t>(glyphOf_.size());
        glyphOf_.push_back(glyph);
        text_.emplace_back();
    }
    return idOf_[glyph];
}

std::uint16_t TTTFData::UseChar(std::uint32_t cp)
{
    const std::uint16_t id = Assign(map_.Glyph(cp));
    if (id != 0 && text_[id].empty()) {
        text_[id] = std::u32string(1, cp);
        chars_.emplace_back(cp, id);
    }
    return id;
}

std::uint16_t TTTFData::UseGlyph(std::uint16_t glyph)
{
    const std::uint16_t id = Assign(glyph);
    if (id != 0 && text_[id].empty()) {
        if (reverse_.empty()) {
            reverse_.assign(NumGlyphs(), 0);
            map_.ForEach([&](std::uint32_t c, std::uint16_t g) {
                if (g < reverse_.size() && reverse_[g] == 0)
                    reverse_[g] = c;
                return true;
            });
        }
        if (reverse_[glyph] != 0)
            text_[id] = std::u32string(1, reverse_[glyph]);
    }
    return id;
}

std::string TTTFData::GetWidthsArray() const
{
    std::string s = "[0[";
    for (std::size_t id = 0; id < glyphOf_.size(); ++id)
        s += (id ? " " : "") + std::to_string(GlyphWidth(glyphOf_[id]));
    return s + "]]";
}

std::string TTTFData::CidToGidMap() const
{
    std::string out;
    for (std::uint16_t g : glyphOf_)
        PutU16(out, g);
    return out;
}

void TTTFData::WriteToUnicodeCMap(const std::string& ResourceName, std::string& Stream) const
{
    std::vector<std::size_t> ids;
    for (std::size_t id = 1; id < text_.size(); ++id)
        if (!text_[id].empty())
            ids.push_back(id);
    const char cr = '\r';
    std::string s;
    s += "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << ";
    s += cr;
    s += "/Registry (" + ResourceName + "+0) /Ordering (T42UV) /Supplement 0 >> def";
    s += cr;
    s += "/CMapName /" + ResourceName + "+0 def";
    s += cr;
    s += "/CMapType 2 def";
    s += cr;
    s += "1 begincodespacerange <0000> <FFFF> endcodespacerange";
    s += cr;
    auto utf16 = [](const std::u32string& text) {
        std::string hex;
        for (char32_t c : text) {
            if (c >= 0x10000) {
                hex += HexWord(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
                hex += HexWord(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                hex += HexWord(static_cast<std::uint16_t>(c));
            }
        }
        return hex;
    };
    for (std::size_t next = 0; next < ids.size();) {
        const std::size_t count = std::min<std::size_t>(100, ids.size() - next);
        s += std::to_string(count) + " beginbfchar";
        s += cr;
        for (std::size_t k = 0; k < count; ++k, ++next) {
            s += "<" + HexWord(static_cast<std::uint16_t>(ids[next])) + "> <" + utf16(text_[ids[next]]) + ">";
            s += cr;
        }
        s += "endbfchar";
        s += cr;
    }
    s += "endcmap CMapName currentdict /CMap defineresource pop end end";
    Stream += s;
}

namespace {

// A cmap for the program: format 4 over the BMP characters, and format 12
// over all of them when some lie beyond it.
std::string ProgramCmap(std::vector<std::pair<std::uint32_t, std::uint16_t>> chars)
{
    std::sort(chars.begin(), chars.end());
    struct Segment {
        std::uint32_t start, end;
        std::uint16_t glyph;
    };
    auto segments = [&](bool bmp) {
        std::vector<Segment> out;
        for (auto [c, g] : chars) {
            if (bmp && c > 0xFFFE)
                break;
            if (!out.empty() && out.back().end + 1 == c && out.back().glyph + (c - out.back().start) == g)
                out.back().end = c;
            else
                out.push_back({c, c, g});
        }
        return out;
    };
    const bool wide = !chars.empty() && chars.back().first > 0xFFFE;
    std::vector<Segment> bmp = segments(true);
    bmp.push_back({0xFFFF, 0xFFFF, 0});
    std::string f4;
    const auto segCount = static_cast<std::uint16_t>(bmp.size());
    std::uint16_t entrySelector = 0;
    while ((2u << entrySelector) <= segCount)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(2u << entrySelector);
    PutU16(f4, 4);
    PutU16(f4, static_cast<std::uint16_t>(16 + 8 * segCount));
    PutU16(f4, 0);
    PutU16(f4, static_cast<std::uint16_t>(2 * segCount));
    PutU16(f4, searchRange);
    PutU16(f4, entrySelector);
    PutU16(f4, static_cast<std::uint16_t>(2 * segCount - searchRange));
    for (const auto& sg : bmp)
        PutU16(f4, static_cast<std::uint16_t>(sg.end));
    PutU16(f4, 0);
    for (const auto& sg : bmp)
        PutU16(f4, static_cast<std::uint16_t>(sg.start));
    for (const auto& sg : bmp)
        PutU16(f4, sg.start == 0xFFFF ? 1 : static_cast<std::uint16_t>(sg.glyph - sg.start));
    for (std::size_t i = 0; i < bmp.size(); ++i)
        PutU16(f4, 0);

    std::string f12;
    if (wide) {
        const std::vector<Segment> all = segments(false);
        PutU16(f12, 12);
        PutU16(f12, 0);
        PutU32(f12, static_cast<std::uint32_t>(16 + 12 * all.size()));
        PutU32(f12, 0);
        PutU32(f12, static_cast<std::uint32_t>(all.size()));
        for (const auto& sg : all) {
            PutU32(f12, sg.start);
            PutU32(f12, sg.end);
            PutU32(f12, sg.glyph);
        }
    }
    std::string cmap;
    PutU16(cmap, 0);
    PutU16(cmap, wide ? 2 : 1);
    const std::uint32_t first = wide ? 20 : 12;
    PutU16(cmap, 3);
    PutU16(cmap, 1);
    PutU32(cmap, first);
    if (wide) {
        PutU16(cmap, 3);
        PutU16(cmap, 10);
        PutU32(cmap, first + static_cast<std::uint32_t>(f4.size()));
    }
    return cmap + f4 + f12;
}

}  // namespace

void TTTFData::WriteFontProgram(std::string& Stream) const
{
    const std::string_view loca = font_.Table(kTagLoca);
    const std::string_view glyf = font_.Table(kTagGlyf);
    const std::uint16_t numGlyphs = NumGlyphs();
    const bool wideSource = IndexToLocFormat() == 1;
    Need(loca, 0, (wideSource ? 4 : 2) * (std::size_t(numGlyphs) + 1), kBadFontFormat);
    auto outline = [&](std::uint16_t g) {
        const std::size_t a = wideSource ? ReadU32(loca, 4 * std::size_t(g)) : 2 * std::size_t(ReadU16(loca, 2 * std::size_t(g)));
        const std::size_t b = wideSource ? ReadU32(loca, 4 * std::size_t(g) + 4)
                                         : 2 * std::size_t(ReadU16(loca, 2 * std::size_t(g) + 2));
        if (b < a || b > glyf.size())
            Fail(kBadFontFormat);
        return glyf.substr(a, b - a);
    };

    // The glyphs shown, then the components they are built from, each
    // numbered once in that order.
    std::vector<std::uint16_t> order = glyphOf_;
    std::vector<std::uint16_t> newOf(numGlyphs, 0xFFFF);
    for (std::size_t k = 0; k < order.size(); ++k)
        newOf[order[k]] = static_cast<std::uint16_t>(k);
    std::vector<std::string> outlines;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string_view data = outline(order[k]);
        std::string copy(data);
        if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
            static_cast<unsigned char>(data[1]) == 0xFF) {
            for (std::size_t off : ComponentIndexOffsets(copy)) {
                const std::uint16_t c = ReadU16(copy, off);
                std::uint16_t n = 0;
                if (c < numGlyphs) {
                    if (newOf[c] == 0xFFFF) {
                        if (order.size() >= 0xFFFF)
                            Fail(kBadFontFormat);
                        newOf[c] = static_cast<std::uint16_t>(order.size());
                        order.push_back(c);
                    }
                    n = newOf[c];
                }
                SetU16(copy, off, n);
            }
        }
        copy.append((4 - copy.size() % 4) % 4, '\0');
        outlines.push_back(std::move(copy));
    }
    std::string newGlyf;
    std::vector<std::uint32_t> offsets{0};
    for (const auto& o : outlines) {
        newGlyf += o;
        offsets.push_back(static_cast<std::uint32_t>(newGlyf.size()));
    }
    const bool wideLoca = newGlyf.size() > 131070;
    std::string newLoca;
    for (std::uint32_t o : offsets) {
        if (wideLoca)
            PutU32(newLoca, o);
        else
            PutU16(newLoca, static_cast<std::uint16_t>(o / 2));
    }

    // Metrics in the new order; trailing glyphs of equal advance share the
    // last long metric.
    const std::uint16_t count = NumberOfHMetrics();
    std::vector<std::pair<std::uint16_t, std::int16_t>> metrics;
    for (std::uint16_t g : order) {
        const std::size_t m = g < count ? g : count - 1;
        const std::size_t lsbAt = g < count ? 4 * std::size_t(g) + 2 : 4 * std::size_t(count) + 2 * (g - count);
        metrics.emplace_back(ReadU16(hmtx_, 4 * m), lsbAt + 2 <= hmtx_.size() ? ReadI16(hmtx_, lsbAt) : 0);
    }
    std::size_t longMetrics = metrics.size();
    while (longMetrics > 1 && metrics[longMetrics - 1].first == metrics[longMetrics - 2].first)
        --longMetrics;
    std::string newHmtx;
    for (std::size_t k = 0; k < metrics.size(); ++k) {
        if (k < longMetrics)
            PutU16(newHmtx, metrics[k].first);
        PutU16(newHmtx, static_cast<std::uint16_t>(metrics[k].second));
    }

    std::string head(head_), hhea(hhea_), maxp(maxp_);
    SetU16(head, 50, wideLoca ? 1 : 0);
    SetU16(hhea, 34, static_cast<std::uint16_t>(longMetrics));
    SetU16(maxp, 4, static_cast<std::uint16_t>(order.size()));

    std::vector<std::pair<std::uint32_t, std::string>> tables;
    tables.emplace_back(kTagHead, std::move(head));
    tables.emplace_back(kTagHhea, std::move(hhea));
    tables.emplace_back(kTagMaxp, std::move(maxp));
    tables.emplace_back(kTagHmtx, std::move(newHmtx));
    tables.emplace_back(kTagLoca, std::move(newLoca));
    tables.emplace_back(kTagGlyf, std::move(newGlyf));
    tables.emplace_back(kTagCmap, ProgramCmap(chars_));
    tables.emplace_back(MakeTag("name"), FaceNameTable(font_, faceName_, style_));
    tables.emplace_back(MakeTag("post"), FacePostTable(font_));
    // Unhinted faces have no cvt, fpgm or prep; their programs go without.
    for (std::uint32_t tag : {kTagCvt, kTagFpgm, kTagPrep, MakeTag("OS/2")})
        if (auto t = font_.TryTable(tag))
            tables.emplace_back(tag, std::string(*t));
    Stream += AssembleFont(std::move(tables));
}

}  // namespace pdf
