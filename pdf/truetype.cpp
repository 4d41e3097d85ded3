#include "pdf/truetype.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/errors.h"
#include "pdf/misc.h"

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
    for (std::size_t i = 0; i < numTables; ++i) {
        const std::size_t at = 4 + 8 * i;
        const std::uint16_t platform = ReadU16(cmap, at);
        const std::uint16_t encoding = ReadU16(cmap, at + 2);
        const std::uint32_t o = ReadU32(cmap, at + 4);
        if (platform == 3 && encoding == 1) {
            offset = o;
            break;
        }
        if (platform == 3 && encoding == 0)
            offset = o;
    }
    if (offset > cmap.size())
        Fail(seekError);

    if (ReadU16(cmap, offset) != 4)
        Fail(kBadFontFormat);
    const std::uint16_t length = ReadU16(cmap, offset + 2);
    TCmapFormat4 m;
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
    BuildCharList();
}

std::uint16_t TTTFData::UnitsPerEm() const { return ReadU16(head_, 18); }
std::int16_t TTTFData::IndexToLocFormat() const { return ReadI16(head_, 50); }
std::uint16_t TTTFData::NumberOfHMetrics() const { return ReadU16(hhea_, 34); }
std::uint16_t TTTFData::NumGlyphs() const { return ReadU16(maxp_, 4); }

void TTTFData::LoadMetrics()
{
    cmap_ = font_.Table(kTagCmap);
    cmap4_ = ReadCmapFormat4(cmap_, kBadFontFormat);
    hmtx_ = font_.Table(kTagHmtx);
    maxp_ = TableOfAtLeast(font_, kTagMaxp, 32);
    head_ = TableOfAtLeast(font_, kTagHead, 54);
    hhea_ = TableOfAtLeast(font_, kTagHhea, 36);
    fixedPitch_ = IsFixedPitch(font_);
    // Widths divide by the em and index the long metrics; refuse faces where
    // either would go wrong.
    if (UnitsPerEm() == 0 || NumberOfHMetrics() == 0 ||
        hmtx_.size() < std::size_t(4) * NumberOfHMetrics())
        Fail(kBadFontFormat);
}

std::uint16_t TTTFData::GlyphAdvance(std::uint16_t glyph) const
{
    const std::uint16_t count = NumberOfHMetrics();
    const std::size_t metric = fixedPitch_ ? 0 : (glyph < count ? glyph : count - 1);
    const std::uint32_t advance = ReadU16(hmtx_, 4 * metric);
    return static_cast<std::uint16_t>(advance * 1000 / UnitsPerEm());
}

void TTTFData::BuildCharList()
{
    for (std::size_t i = 0; i + 1 < cmap4_.SegCount; ++i)
        for (std::uint32_t c = cmap4_.StartCode[i]; c <= cmap4_.EndCode[i]; ++c) {
            const auto code = static_cast<std::uint16_t>(c);
            const std::uint16_t glyph = SegmentGlyph(cmap4_, code, i);
            charList_.push_back({code, glyph, GlyphAdvance(glyph), false});
        }
    // Lookups of unmapped codes answer with the first entry; there must be one.
    if (charList_.empty())
        Fail(kBadFontFormat);
}

std::size_t TTTFData::FindEntry(std::uint16_t code) const
{
    std::size_t lo = 0;
    std::size_t n = charList_.size();
    for (;;) {
        if (n <= 1)
            return charList_[lo].Code == code ? lo : 0;
        const std::size_t mid = lo + n / 2;
        if (code > charList_[mid].Code) {
            lo = mid;
            n -= n / 2;
        } else if (code < charList_[mid].Code) {
            n /= 2;
        } else {
            return mid;
        }
    }
}

std::uint16_t TTTFData::UseChar(std::uint16_t Code)
{
    TCharMapEntry& e = charList_[FindEntry(Code)];
    e.Used = true;
    return e.Glyph;
}

int TTTFData::CharWidth(std::uint16_t Code) const
{
    return charList_[FindEntry(Code)].Width;
}

TCharMapEntry& TTTFData::FindGlyph(std::uint16_t Glyph)
{
    for (auto& e : charList_)
        if (e.Glyph == Glyph)
            return e;
    return charList_.front();
}

std::string TTTFData::GetWidthsArray() const
{
    std::string s = "[";
    for (const auto& e : charList_)
        if (e.Used)
            s += std::to_string(e.Glyph) + "[" + std::to_string(e.Width) + "]";
    return s + "]";
}

void TTTFData::WriteToUnicodeCMap(const std::string& ResourceName, std::string& Stream) const
{
    std::uint16_t lo = 0xFFFF, hi = 0;
    std::vector<const TCharMapEntry*> used;
    for (const auto& e : charList_)
        if (e.Used) {
            used.push_back(&e);
            lo = std::min(lo, e.Glyph);
            hi = std::max(hi, e.Glyph);
        }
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
    s += "1 begincodespacerange <" + HexWord(lo) + "> <" + HexWord(hi) + "> endcodespacerange";
    s += cr;
    std::size_t next = 0;
    auto block = [&](std::size_t count) {
        s += std::to_string(count) + " beginbfchar";
        s += cr;
        for (std::size_t k = 0; k < count; ++k, ++next) {
            s += "<" + HexWord(used[next]->Glyph) + "> <" + HexWord(used[next]->Code) + ">";
            s += cr;
        }
        s += "endbfchar";
        s += cr;
    };
    while (used.size() - next > 100)
        block(100);
    block(used.size() - next);
    s += "endcmap CMapName currentdict /CMap defineresource pop end end";
    Stream += s;
}

void TTTFData::WriteFontProgram(std::string& Stream)
{
    // A program with a single character is padded with the quotation mark
    // and the list's third character, as the widths and CMap then show.
    const auto usedCount = std::count_if(charList_.begin(), charList_.end(),
                                         [](const TCharMapEntry& e) { return e.Used; });
    if (usedCount < 2) {
        if (charList_.size() > 1) {
            charList_[1].Code = 34;
            charList_[1].Used = true;
        }
        if (charList_.size() > 2)
            charList_[2].Used = true;
    }

    // Unhinted faces have no cvt, fpgm or prep; their programs simply go
    // without them rather than the face being refused.
    const auto cvt = font_.TryTable(kTagCvt);
    const auto fpgm = font_.TryTable(kTagFpgm);
    const auto prep = font_.TryTable(kTagPrep);
    const std::string_view loca = font_.Table(kTagLoca);
    const std::string_view glyf = font_.Table(kTagGlyf);
    const std::uint16_t numGlyphs = NumGlyphs();
    const bool wideLoca = IndexToLocFormat() == 1;
    std::vector<TGlyphNode> glyphs = SplitGlyphs(glyf, loca, IndexToLocFormat(), numGlyphs);

    for (const auto& e : charList_) {
        if (!e.Used)
            continue;
        std::uint16_t g = 0;
        for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
            if (cmap4_.StartCode[i] <= e.Code && e.Code <= cmap4_.EndCode[i]) {
                g = SegmentGlyph(cmap4_, e.Code, i);
                break;
            }
        if (g < glyphs.size())
            glyphs[g].Used = true;
    }
    MarkComponents(glyphs);

    // Unused outlines go; loca is rebuilt in its own format and size so the
    // numbering stays the face's.
    std::string newLoca(loca);
    std::string newGlyf;
    std::size_t total = 0;
    for (std::size_t g = 0; g <= numGlyphs; ++g) {
        if (wideLoca) {
            SetU16(newLoca, 4 * g, static_cast<std::uint16_t>(total >> 16));
            SetU16(newLoca, 4 * g + 2, static_cast<std::uint16_t>(total & 0xFFFF));
        } else {
            SetU16(newLoca, 2 * g, static_cast<std::uint16_t>(total / 2));
        }
        if (g < numGlyphs && glyphs[g].Used) {
            total += glyphs[g].Length;
            newGlyf += glyphs[g].Data;
        }
    }

    struct Entry {
        std::uint32_t tag;
        std::string_view data;
    };
    std::vector<Entry> tables = {{kTagHhea, hhea_}, {kTagLoca, newLoca}, {kTagCmap, cmap_}, {kTagHead, head_},
                                 {kTagMaxp, maxp_}};
    if (cvt)
        tables.push_back({kTagCvt, *cvt});
    if (prep)
        tables.push_back({kTagPrep, *prep});
    tables.push_back({kTagGlyf, newGlyf});
    tables.push_back({kTagHmtx, hmtx_});
    if (fpgm)
        tables.push_back({kTagFpgm, *fpgm});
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
    for (const auto& t : tables) {
        PutU32(out, t.tag);
        PutU32(out, TableChecksum(t.data));
        PutU32(out, static_cast<std::uint32_t>(offset));
        PutU32(out, static_cast<std::uint32_t>(t.data.size()));
        offset += Round4(t.data.size());
    }
    out.reserve(offset);
    for (const auto& t : tables) {
        out += t.data;
        out.append(Round4(t.data.size()) - t.data.size(), '\0');
    }
    Stream += out;
}

}  // namespace pdf
