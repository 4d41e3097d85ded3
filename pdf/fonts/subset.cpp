/*
 * Builds a TrueType subset of a face for its 8-bit WinAnsi form and appends the font program to a
 * stream. Make checks the requested codes against the face's format 4 cmap and marks the glyphs of
 * those above the space. RenumberGlyphs then numbers the glyphs that keep an outline from 3 upward
 * and rewrites composite references. WriteSubset writes new cmap, glyf, loca and hmtx tables,
 * patches head, hhea and maxp, and assembles the tables; glyphs 0 to 2 of the result are always
 * empty, with glyph 2 standing for the space. LoadFont must run before the other steps, because
 * they read the tables and counts it fills in.
 */
#include "pdf/fonts/subset.h"

#include <algorithm>

#include "pdf/core/errors.h"
#include "pdf/core/winansi.h"

namespace pdf {

namespace {

constexpr std::uint32_t kTagCmap = MakeTag("cmap");
constexpr std::uint32_t kTagCvt = MakeTag("cvt ");
constexpr std::uint32_t kTagFpgm = MakeTag("fpgm");
constexpr std::uint32_t kTagGlyf = MakeTag("glyf");
constexpr std::uint32_t kTagHead = MakeTag("head");
constexpr std::uint32_t kTagHhea = MakeTag("hhea");
constexpr std::uint32_t kTagHmtx = MakeTag("hmtx");
constexpr std::uint32_t kTagLoca = MakeTag("loca");
constexpr std::uint32_t kTagMaxp = MakeTag("maxp");
constexpr std::uint32_t kTagName = MakeTag("name");
constexpr std::uint32_t kTagPost = MakeTag("post");
constexpr std::uint32_t kTagPrep = MakeTag("prep");

// One past the largest 16-bit code, so in CharForGlyph's table it marks a glyph that no code
// reaches.
constexpr std::uint32_t kNoCode = 0x10000;

// The first `size` bytes of a table that must be there.
std::string_view Fixed(std::string_view table, std::size_t size)
{
    // Throwing here keeps the later fixed-offset reads inside the table.
    if (table.size() < size)
        throw Error(kNoFontData);
    return table.substr(0, size);
}

// Reads a metric that a short hmtx may lack; a missing value counts as 0.
std::uint16_t MetricAt(std::string_view hmtx, std::size_t offset)
{
    return offset + 2 <= hmtx.size() ? ReadU16(hmtx, offset) : 0;
}

// Compares in ASCII upper case, so "marlett" matches too.
bool IsMarlett(const std::string& face)
{
    std::string upper = face;
    for (auto& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return upper == "MARLETT";
}

}  // namespace

TAnsiFontSubset::TAnsiFontSubset(TFontFile font, std::string FaceName, std::uint8_t Style)
    : font_(std::move(font)), faceName_(std::move(FaceName)), style_(Style)
{
}

void TAnsiFontSubset::Make(std::span<const std::uint16_t> Codes, std::string& Stream)
{
    // An empty request appends nothing to Stream.
    if (Codes.empty())
        return;
    // For this face the whole file is appended unsubset, and no tables are read.
    if (IsMarlett(faceName_)) {
        Stream += font_.WholeFont();
        return;
    }
    LoadFont();

    // Codes outside every cmap segment are dropped here, so MarkChar only sees codes that some
    // segment covers.
    std::vector<std::uint16_t> kept;
    for (std::uint16_t c : Codes)
        if (HasChar(c))
            kept.push_back(c);
    // Viewers fare badly with a one-character font; the quotation mark is
    // always added then, and also between a letter and the no-break space.
    // A symbol face's codes sit at U+F000 + byte.
    const std::uint16_t quote = cmap4_.Symbol ? 0xF022 : 34, space = cmap4_.Symbol ? 0xF020 : 32;
    // Example: Codes {65} becomes {34, 65}. A single code missing from the cmap becomes 0, which
    // is not above the space, so only the quote gets marked.
    if (Codes.size() == 1) {
        const std::uint16_t single = kept.empty() ? 0 : kept.front();
        kept = single >= quote ? std::vector<std::uint16_t>{quote, single}
                               : std::vector<std::uint16_t>{single, quote};
    } else if (Codes.size() == 2 && kept.size() == 2 && kept[1] == 160) {
        kept = {kept[0], quote, 160};
    }
    // Codes at or below the space get no glyph of their own, because the space is the empty glyph
    // 2 of the subset.
    for (std::uint16_t c : kept)
        if (c > space)
            MarkChar(c);

    // Renumbering needs the marks, and WriteSubset needs the new numbers, so this order is fixed.
    RenumberGlyphs();
    std::string out;
    WriteSubset(out);
    Stream += out;
}

void TAnsiFontSubset::LoadFont()
{
    // Optional tables come through TryTable with a flag for each, so WriteSubset copies only those
    // the face has.
    const std::string_view cmap = font_.Table(kTagCmap);
    cmap4_ = ReadCmapFormat4(cmap, kOffsetError);
    auto cvt = font_.TryTable(kTagCvt);
    hasCvt_ = cvt.has_value();
    cvt_ = cvt.value_or(std::string_view());
    auto fpgm = font_.TryTable(kTagFpgm);
    hasFpgm_ = fpgm.has_value();
    fpgm_ = fpgm.value_or(std::string_view());
    glyf_ = font_.Table(kTagGlyf);
    // The minimum sizes cover the fields read below: head offset 50, hhea offset 34, maxp offset 4
    // and post offset 12.
    head_ = Fixed(font_.Table(kTagHead), 54);
    hhea_ = Fixed(font_.Table(kTagHhea), 36);
    hmtx_ = font_.Table(kTagHmtx);
    loca_ = font_.Table(kTagLoca);
    maxp_ = Fixed(font_.Table(kTagMaxp), 32);
    name_ = font_.Table(kTagName);
    auto prep = font_.TryTable(kTagPrep);
    hasPrep_ = prep.has_value();
    prep_ = prep.value_or(std::string_view());
    postFixedPitch_ = ReadU32(Fixed(font_.Table(kTagPost), 16), 12) != 0;

    indexToLocFormat_ = ReadI16(head_, 50);
    numberOfHMetrics_ = ReadU16(hhea_, 34);
    numGlyphs_ = ReadU16(maxp_, 4);
    // At least one long metric must exist and all of them must fit in hmtx; GlyphMetrics relies on
    // this when it reads entry count - 1.
    if (numberOfHMetrics_ == 0 || hmtx_.size() < std::size_t(4) * numberOfHMetrics_)
        throw Error(kBadFontFormat);
    glyphs_ = SplitGlyphs(glyf_, loca_, indexToLocFormat_, numGlyphs_);
}

bool TAnsiFontSubset::HasChar(std::uint16_t c) const
{
    // Only range membership is checked, not whether the code's glyph is 0.
    for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
        if (cmap4_.StartCode[i] <= c && c <= cmap4_.EndCode[i])
            return true;
    return false;
}

void TAnsiFontSubset::MarkChar(std::uint16_t c)
{
    // g stays 0 when no segment covers c, and a glyph id beyond glyphs_ marks nothing.
    std::uint16_t g = 0;
    for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
        if (cmap4_.StartCode[i] <= c && c <= cmap4_.EndCode[i]) {
            g = SegmentGlyph(cmap4_, c, i);
            break;
        }
    if (g < glyphs_.size())
        glyphs_[g].Used = true;
}

// Returns 0 for a glyph no code maps to. Where several codes share a glyph, the first met in
// segment order wins.
std::uint16_t TAnsiFontSubset::CharForGlyph(std::uint16_t g)
{
    // One pass over every mapped code answers all glyphs at once; the cmap
    // reader has bounded the number of codes.
    if (firstCode_.empty()) {
        firstCode_.assign(numGlyphs_, kNoCode);
        for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
            for (std::uint32_t c = cmap4_.StartCode[i]; c <= cmap4_.EndCode[i]; ++c) {
                const std::uint16_t glyph = SegmentGlyph(cmap4_, static_cast<std::uint16_t>(c), i);
                if (glyph < numGlyphs_ && firstCode_[glyph] == kNoCode)
                    firstCode_[glyph] = c;
            }
    }
    return g < firstCode_.size() && firstCode_[g] != kNoCode ? static_cast<std::uint16_t>(firstCode_[g]) : 0;
}

void TAnsiFontSubset::RenumberGlyphs()
{
    // Unused glyphs lose their data, and a used glyph of zero length is dropped as well, keeping
    // new number 0. Example: if source glyphs 5 and 9 alone keep outlines, they become 3 and 4.
    MarkComponents(glyphs_);
    newNumber_.assign(numGlyphs_, 0);
    keptCount_ = 0;
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (!glyphs_[g].Used) {
            glyphs_[g].Length = 0;
            glyphs_[g].Data = {};
        }
        if (glyphs_[g].Length > 0)
            newNumber_[g] = static_cast<std::uint16_t>(3 + keptCount_++);
    }
    // The three reserved glyphs plus the kept ones must fit a 16-bit glyph count.
    if (keptCount_ + 3 > 0xFFFF)
        throw Error(kBadFontFormat);

    // Components point to the new numbers; one whose glyph has no outline
    // has no new number and points to the empty glyph 0.
    for (auto& node : glyphs_) {
        if (node.Length == 0 || !IsCompositeGlyph(node))
            continue;
        // The composite is copied before its component indexes are patched, leaving the source
        // bytes untouched; an index at or past numGlyphs_ becomes 0.
        std::string& copy = rewritten_.emplace_back(node.Data);
        for (std::size_t off : ComponentIndexOffsets(copy)) {
            const std::uint16_t c = ReadU16(copy, off);
            SetU16(copy, off, c < numGlyphs_ ? newNumber_[c] : 0);
        }
        node.Data = copy;
    }
}

void TAnsiFontSubset::GlyphMetrics(std::uint16_t g, std::uint16_t& advance, std::uint16_t& lsb) const
{
    // Example: with 10 long metrics, glyph 12 takes its advance from byte 36 and its lsb from byte
    // 40 + 4 = 44.
    const std::size_t count = numberOfHMetrics_;
    if (g < count) {
        advance = MetricAt(hmtx_, 4 * std::size_t(g));
        lsb = MetricAt(hmtx_, 4 * std::size_t(g) + 2);
    } else {
        // Glyphs past the long metrics share the last advance.
        advance = MetricAt(hmtx_, 4 * (count - 1));
        lsb = MetricAt(hmtx_, 4 * count + 2 * (std::size_t(g) - count));
    }
}

void TAnsiFontSubset::WriteSubset(std::string& out)
{
    // Kept glyphs are visited in source order, the order they were numbered in, so NewGlyph rises
    // along entries.
    std::vector<TSubsetGlyph> entries;
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (glyphs_[g].Length == 0)
            continue;
        TSubsetGlyph e;
        e.SourceGlyph = static_cast<std::uint16_t>(g);
        e.NewGlyph = newNumber_[g];
        const std::uint16_t u = CharForGlyph(e.SourceGlyph);
        // Example: for a symbol face U+F041 gives code 0x41, a code up to 0xFF stays as it is, and
        // anything else gives 0.
        if (cmap4_.Symbol)
            e.AnsiCode = u >= 0xF000 && u <= 0xF0FF ? u & 0xFF : u <= 0xFF ? u : 0;
        else
            e.AnsiCode = UnicodeToWinAnsi(static_cast<char16_t>(u));
        e.Unicode = e.AnsiCode ? u : 0;
        entries.push_back(e);
    }
    // Glyphs without a printable WinAnsi character stay out of both cmaps.
    std::vector<TSubsetGlyph> mapped;
    for (const auto& e : entries)
        if (e.AnsiCode >= 33)
            mapped.push_back(e);

    // cmap: Macintosh format 0, then Windows format 4.
    std::string cmap;
    // A 4-byte header plus two 8-byte records puts format 0 at offset 20. Its 6-byte header and
    // 256 bytes put format 4 at 20 + 262 = 282. The Windows record uses encoding 0 for a symbol
    // face and 1 otherwise.
    PutU16(cmap, 0);
    PutU16(cmap, 2);
    PutU16(cmap, 1);
    PutU16(cmap, 0);
    PutU32(cmap, 20);
    PutU16(cmap, 3);
    PutU16(cmap, cmap4_.Symbol ? 0 : 1);
    PutU32(cmap, 282);
    std::string bytes(256, '\0');
    // Code 32 maps to the empty space glyph 2. New numbers above 255 cannot fit in a byte and map
    // to 0.
    bytes[32] = 2;
    for (const auto& e : mapped)
        bytes[e.AnsiCode] = static_cast<char>(e.NewGlyph <= 255 ? e.NewGlyph : 0);
    PutU16(cmap, 0);
    PutU16(cmap, 262);
    PutU16(cmap, 0);
    cmap += bytes;

    // Sorting by character lets one pass build the segments; the stable sort keeps source order
    // among equal characters.
    std::stable_sort(mapped.begin(), mapped.end(),
                     [](const TSubsetGlyph& a, const TSubsetGlyph& b) { return a.Unicode < b.Unicode; });
    std::vector<TSubsetSegment> segments;
    const std::uint16_t space = cmap4_.Symbol ? 0xF020 : 32;
    // The first segment maps the space alone to glyph 2 through its delta: 32 + (2 - 32) = 2,
    // modulo 65536.
    TSubsetSegment current{space, space, static_cast<std::uint16_t>(2 - space)};
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const auto& e = mapped[k];
        // A character extends the segment when both it and its source glyph follow the previous
        // ones; new numbers go in source order, so the shared delta still holds. Example: '!' (33)
        // as new glyph 3 joins the space's segment, since 33 + (2 - 32) = 3.
        const bool continues =
            k == 0 ? e.Unicode == space + 1 && e.NewGlyph == 3
                   : e.Unicode == mapped[k - 1].Unicode + 1 && e.SourceGlyph == mapped[k - 1].SourceGlyph + 1;
        if (!continues) {
            current.EndCode = k == 0 ? space : mapped[k - 1].Unicode;
            segments.push_back(current);
            // A new segment starts at this character with delta NewGlyph - Unicode; its EndCode is
            // set when the run closes.
            current = {e.Unicode, 0, static_cast<std::uint16_t>(e.NewGlyph - e.Unicode)};
        }
    }
    current.EndCode = mapped.empty() ? space : mapped.back().Unicode;
    segments.push_back(current);
    // Format 4 ends with a 0xFFFF segment; delta 1 maps it to glyph 0.
    segments.push_back({0xFFFF, 0xFFFF, 1});

    const auto segCount = static_cast<std::uint16_t>(segments.size());
    std::uint16_t entrySelector = 0;
    // Example: 3 segments give entrySelector 1, searchRange 4 and rangeShift 6 - 4 = 2.
    while ((2u << entrySelector) <= segCount)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(2u << entrySelector);
    PutU16(cmap, 4);
    // The length counts 14 header bytes, four arrays of 2 * segCount bytes, the 2-byte pad and the
    // glyph id array.
    PutU16(cmap, static_cast<std::uint16_t>(16 + 8 * segCount + 2 * (mapped.size() + 1)));
    PutU16(cmap, 0);
    PutU16(cmap, static_cast<std::uint16_t>(2 * segCount));
    PutU16(cmap, searchRange);
    PutU16(cmap, entrySelector);
    PutU16(cmap, static_cast<std::uint16_t>(2 * segCount - searchRange));
    for (const auto& s : segments)
        PutU16(cmap, s.EndCode);
    PutU16(cmap, 0);
    for (const auto& s : segments)
        PutU16(cmap, s.StartCode);
    for (const auto& s : segments)
        PutU16(cmap, s.Delta);
    // Every idRangeOffset is 0, so lookups go by delta alone and the glyph id array written next
    // is not consulted.
    for (std::size_t i = 0; i < segments.size(); ++i)
        PutU16(cmap, 0);
    for (std::size_t k = 0; k <= mapped.size(); ++k)
        PutU16(cmap, static_cast<std::uint16_t>(2 + k));

    // glyf and loca. Outlines are kept at even lengths so the halved 16-bit
    // offsets stay exact; past what 16 bits can address, 32-bit offsets.
    std::string glyf;
    // Four zero offsets give new glyphs 0, 1 and 2 no outline and start glyph 3 at offset 0.
    std::vector<std::uint32_t> offsets(4, 0);
    for (const auto& node : glyphs_) {
        if (node.Length == 0)
            continue;
        glyf += node.Data;
        if (glyf.size() % 2)
            glyf += '\0';
        offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    }
    // 131070 = 2 * 65535, the largest byte offset that a halved 16-bit entry can hold.
    const bool wideLoca = glyf.size() > 131070;
    std::string loca;
    for (std::uint32_t o : offsets) {
        if (wideLoca)
            PutU32(loca, o);
        else
            PutU16(loca, static_cast<std::uint16_t>(o / 2));
    }

    // Each subset glyph gets one long metric, and glyphs 0 and 1 get zeros.
    std::string hmtx;
    PutU32(hmtx, 0);
    PutU32(hmtx, 0);
    // Glyph 2 stands for the space and takes its metrics.
    std::uint16_t advance = 0, lsb = 0;
    // When the cmap has no space, the metrics of source glyph 1 are used.
    std::uint16_t spaceGlyph = 1;
    for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
        if (cmap4_.StartCode[i] <= space && space <= cmap4_.EndCode[i]) {
            spaceGlyph = SegmentGlyph(cmap4_, space, i);
            break;
        }
    GlyphMetrics(spaceGlyph, advance, lsb);
    PutU16(hmtx, advance);
    PutU16(hmtx, lsb);
    // Same order as loca and the numbering, so each metric lines up with its new glyph number.
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (glyphs_[g].Length == 0)
            continue;
        GlyphMetrics(static_cast<std::uint16_t>(g), advance, lsb);
        PutU16(hmtx, advance);
        PutU16(hmtx, lsb);
    }

    // hmtx holds this many long metrics, so hhea's numberOfHMetrics and maxp's numGlyphs both take
    // the count.
    const auto glyphCount = static_cast<std::uint16_t>(keptCount_ + 3);
    std::string head(head_);
    SetU16(head, 50, wideLoca ? 1 : 0);
    std::string hhea(hhea_);
    SetU16(hhea, 34, glyphCount);
    std::string maxp(maxp_);
    SetU16(maxp, 4, glyphCount);
    std::vector<std::pair<std::uint32_t, std::string>> tables;
    tables.emplace_back(kTagCmap, std::move(cmap));
    if (hasCvt_)
        tables.emplace_back(kTagCvt, std::string(cvt_));
    if (hasFpgm_)
        tables.emplace_back(kTagFpgm, std::string(fpgm_));
    if (hasPrep_)
        tables.emplace_back(kTagPrep, std::string(prep_));
    if (auto os2 = font_.TryTable(MakeTag("OS/2")))
        tables.emplace_back(MakeTag("OS/2"), std::string(*os2));
    tables.emplace_back(kTagGlyf, std::move(glyf));
    tables.emplace_back(kTagHead, std::move(head));
    tables.emplace_back(kTagHhea, std::move(hhea));
    tables.emplace_back(kTagHmtx, std::move(hmtx));
    tables.emplace_back(kTagLoca, std::move(loca));
    tables.emplace_back(kTagMaxp, std::move(maxp));
    // The name table is rebuilt from the face name and style rather than copied.
    tables.emplace_back(kTagName, FaceNameTable(font_, faceName_, style_));
    tables.emplace_back(kTagPost, FacePostTable(font_));
    out += AssembleFont(std::move(tables));
}

// Codes are in their 16-bit cmap form (U+F000 + byte for a symbol face). The subset is appended to
// Stream, which gains nothing for an empty list.
void MakeFontSubset(const TFontFile& font, const std::string& FaceName, std::uint8_t Style,
                    std::string& Stream, std::span<const std::uint16_t> Codes)
{
    TAnsiFontSubset subset(font, FaceName, Style);
    subset.Make(Codes, Stream);
}

}  // namespace pdf
