// The Unicode form of a face: glyphs used, widths, the ToUnicode map and
// the subset program.
#include "pdf/fonts/truetype.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"

namespace pdf {

namespace {

// Throws pdf::Error with one of the reader's texts. Being noreturn, it can end a branch that would
// otherwise need a return value.
[[noreturn]] void Fail(const char* message)
{
    throw Error(message);
}

}  // namespace

// ---------------------------------------------------------------------------
// Unicode-form font data

namespace {

// Tags of the tables this file reads or writes. Tags are always four bytes, so "cvt " keeps its
// trailing space.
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
    // Table already raises kNoFontData for an absent table; this adds the same error for one
    // shorter than the fixed fields read from it.
    std::string_view t = font.Table(tag);
    if (t.size() < size)
        Fail(kNoFontData);
    return t;
}

}  // namespace

TTTFData::TTTFData(TFontFile font, std::string FaceName, std::uint8_t Style, bool Embed)
    : font_(std::move(font)), faceName_(std::move(FaceName)), style_(Style), embed_(Embed)
{
    // LoadMetrics runs first, so a bad face throws before any identifier exists. Identifier 0 is
    // then reserved for glyph 0 with no text, so the first Assign hands out 1.
    LoadMetrics();
    glyphOf_.push_back(0);
    text_.emplace_back();
}

// These offsets read unitsPerEm and indexToLocFormat from head, numberOfHMetrics from hhea and
// numGlyphs from maxp. The minimum sizes that LoadMetrics demands of those tables cover each read.
std::uint16_t TTTFData::UnitsPerEm() const { return ReadU16(head_, 18); }
std::int16_t TTTFData::IndexToLocFormat() const { return ReadI16(head_, 50); }
std::uint16_t TTTFData::NumberOfHMetrics() const { return ReadU16(hhea_, 34); }
std::uint16_t TTTFData::NumGlyphs() const { return ReadU16(maxp_, 4); }

void TTTFData::LoadMetrics()
{
    // A face without cmap or hmtx fails here with kNoFontData. Only the presence of hmtx is
    // checked at this point; its length is checked against numberOfHMetrics below.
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
    // The callback sets the flag and returns false, so the walk stops at the first mapped code; a
    // face that maps nothing is refused.
    bool any = false;
    map_.ForEach([&](std::uint32_t, std::uint16_t) { return !(any = true); });
    if (!any)
        Fail(kBadFontFormat);
}

// A glyph at or past numberOfHMetrics takes the advance of the last long metric, which LoadMetrics
// guarantees exists. The advance is scaled to 1/1000 em and rounded half up: an advance of 1229 at
// 2048 units gives (1229000 + 1024) / 2048 = 600.
int TTTFData::GlyphWidth(std::uint16_t glyph) const
{
    const std::uint16_t count = NumberOfHMetrics();
    const std::size_t metric = glyph < count ? glyph : count - 1;
    return static_cast<int>((ReadU16(hmtx_, 4 * metric) * 1000L + UnitsPerEm() / 2) / UnitsPerEm());
}

// Glyph 0 and numbers past the face both give 0, the .notdef identifier. Each glyph gets at most
// one identifier, numbered by the current length of glyphOf_, so identifiers run 1, 2, 3 without
// gaps and always fit 16 bits. idOf_ is sized on first use.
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

// Only the first character to reach an identifier becomes its text and enters chars_. A later
// character with the same glyph, or one whose identifier already got text from UseGlyph, is left
// out of the program's cmap.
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
        // reverse_ is built once. ForEach runs in ascending code order, so each glyph keeps its
        // lowest code point. Code point 0 doubles as "none", so a glyph reached only by U+0000
        // gets no text.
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

// An empty `text` leaves the identifier without text, so a later call may still give it one.
std::uint16_t TTTFData::UseGlyph(std::uint16_t glyph, const std::u32string& text)
{
    const std::uint16_t id = Assign(glyph);
    if (id != 0 && text_[id].empty())
        text_[id] = text;
    return id;
}

// One width per identifier, starting at identifier 0 and including .notdef. Two identifiers after
// .notdef give, for example, "[0[500 600 250]]".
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

// Identifier 0 and identifiers without text get no entry in the map.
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

    // Entries go out in blocks of at most 100 bfchar lines each; 250 identifiers give blocks of
    // 100, 100 and 50.
    for (std::size_t next = 0; next < ids.size();) {
        const std::size_t count = std::min<std::size_t>(100, ids.size() - next);
        s += std::to_string(count) + " beginbfchar";
        s += cr;
        for (std::size_t k = 0; k < count; ++k, ++next) {
            s += "<" + HexWord(static_cast<std::uint16_t>(ids[next])) + "> <" + Utf16Hex(text_[ids[next]]) + ">";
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
    // Sorting by code point is what lets runs be merged. A run grows while each code is one past
    // the last and its glyph is one past the last glyph, so a single delta covers it. For example,
    // (0x41,1), (0x42,2), (0x44,3) give the segments 0x41–0x42 from glyph 1 and 0x44 from glyph 3.
    std::sort(chars.begin(), chars.end());
    struct Segment {
        std::uint32_t start, end;
        std::uint16_t glyph;
    };
    auto segments = [&](bool bmp) {
        std::vector<Segment> out;
        for (auto [c, g] : chars) {
            // Codes above 0xFFFE are left out of format 4. 0xFFFF is kept for the terminating
            // segment.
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
    // The closing segment's delta of 1 takes code 0xFFFF to glyph 0 modulo 65536.
    bmp.push_back({0xFFFF, 0xFFFF, 0});
    std::string f4;
    const auto segCount = static_cast<std::uint16_t>(bmp.size());
    // entrySelector ends as floor(log2(segCount)) and searchRange as twice its power of two. For 5
    // segments: entrySelector 2, searchRange 8, rangeShift 10 − 8 = 2.
    std::uint16_t entrySelector = 0;
    while ((2u << entrySelector) <= segCount)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(2u << entrySelector);
    PutU16(f4, 4);
    // The length is a 14-byte header, a 2-byte pad and four arrays of 2 bytes per segment. The
    // language field is 0.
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

    // Format 12 repeats every run, BMP ones included. It has a 16-byte header and 12 bytes per
    // group holding start, end and first glyph.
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
    // The cmap header is 4 bytes plus 8 per encoding record, so the first subtable sits at 12 or
    // 20. The (3,10) record points past the format 4 data to the format 12 data.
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
    // With numGlyphs + 1 entries checked here, the loca reads below for any g < numGlyphs stay
    // inside the table. Short loca entries store half the offset, hence the doubling.
    NeedBytes(loca, 0, (wideSource ? 4 : 2) * (std::size_t(numGlyphs) + 1), kBadFontFormat);
    auto outline = [&](std::uint16_t g) {
        const std::size_t a = wideSource ? ReadU32(loca, 4 * std::size_t(g)) : 2 * std::size_t(ReadU16(loca, 2 * std::size_t(g)));
        const std::size_t b = wideSource ? ReadU32(loca, 4 * std::size_t(g) + 4)
                                         : 2 * std::size_t(ReadU16(loca, 2 * std::size_t(g) + 2));
        // Decreasing or overrunning offsets are refused, so substr never reaches past glyf.
        if (b < a || b > glyf.size())
            Fail(kBadFontFormat);
        return glyf.substr(a, b - a);
    };

    // The glyphs shown, then the components they are built from, each
    // numbered once in that order.
    std::vector<std::uint16_t> order = glyphOf_;
    // This maps a source glyph to its new number, with 0xFFFF meaning none yet. Every entry of
    // glyphOf_ is below numGlyphs, because Assign refuses others.
    std::vector<std::uint16_t> newOf(numGlyphs, 0xFFFF);
    for (std::size_t k = 0; k < order.size(); ++k)
        newOf[order[k]] = static_cast<std::uint16_t>(k);
    std::vector<std::string> outlines;
    // order grows inside this loop as components are found, so the components of components are
    // renumbered and copied too. Each glyph is added once. A composite starts with
    // numberOfContours −1, read as the bytes FF FF.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string_view data = outline(order[k]);
        std::string copy(data);
        if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
            static_cast<unsigned char>(data[1]) == 0xFF) {
            for (std::size_t off : ComponentIndexOffsets(copy)) {
                const std::uint16_t c = ReadU16(copy, off);
                std::uint16_t n = 0;
                // A component index past the face becomes 0, the .notdef glyph. The count limit
                // keeps every new number below the 0xFFFF marker.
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
        // Each outline is padded to a multiple of 4 bytes, so every offset stays even as short
        // loca needs; 13 bytes get 3 zero bytes.
        copy.append((4 - copy.size() % 4) % 4, '\0');
        outlines.push_back(std::move(copy));
    }
    std::string newGlyf;
    std::vector<std::uint32_t> offsets{0};
    for (const auto& o : outlines) {
        newGlyf += o;
        offsets.push_back(static_cast<std::uint32_t>(newGlyf.size()));
    }
    // Short loca holds offset / 2 in 16 bits, which reaches at most 131070 bytes. Beyond that the
    // 32-bit form is written, and head records the choice.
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
        // The left side bearing of a glyph past the long metrics comes from the trailing bearing
        // array: with 3 long metrics, glyph 5 reads at 12 + 4 = 16. It is 0 when hmtx is too
        // short.
        const std::size_t lsbAt = g < count ? 4 * std::size_t(g) + 2 : 4 * std::size_t(count) + 2 * (g - count);
        metrics.emplace_back(ReadU16(hmtx_, 4 * m), lsbAt + 2 <= hmtx_.size() ? ReadI16(hmtx_, lsbAt) : 0);
    }
    std::size_t longMetrics = metrics.size();
    // Trailing equal advances collapse into the last long metric. Advances 500, 600, 600, 600 keep
    // 2 long metrics, and the last two glyphs store only their bearings.
    while (longMetrics > 1 && metrics[longMetrics - 1].first == metrics[longMetrics - 2].first)
        --longMetrics;
    std::string newHmtx;
    for (std::size_t k = 0; k < metrics.size(); ++k) {
        if (k < longMetrics)
            PutU16(newHmtx, metrics[k].first);
        PutU16(newHmtx, static_cast<std::uint16_t>(metrics[k].second));
    }

    // Copies of the source tables, patched with the new loca format, long metric count and glyph
    // count. Their other fields are kept as they are.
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
    // Only code points that entered through UseChar reach the program's cmap.
    tables.emplace_back(kTagCmap, ProgramCmap(chars_));
    tables.emplace_back(MakeTag("name"), FaceNameTable(font_, faceName_, style_));
    tables.emplace_back(MakeTag("post"), FacePostTable(font_));
    // Unhinted faces have no cvt, fpgm or prep; their programs go without.
    for (std::uint32_t tag : {kTagCvt, kTagFpgm, kTagPrep, MakeTag("OS/2")})
        if (auto t = font_.TryTable(tag))
            tables.emplace_back(tag, std::string(*t));
    // AssembleFont puts the directory in tag order and computes the checksums, so the push order
    // above does not matter.
    Stream += AssembleFont(std::move(tables));
}

}  // namespace pdf
