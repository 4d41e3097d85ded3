#include "pdf/subset.h"

#include <algorithm>

#include "pdf/errors.h"
#include "pdf/winansi.h"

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

constexpr std::uint32_t kNoCode = 0x10000;

// The first `size` bytes of a table that must be there.
std::string_view Fixed(std::string_view table, std::size_t size)
{
    if (table.size() < size)
        throw Error(kNoFontData);
    return table.substr(0, size);
}

// Reads a metric that a short hmtx may lack; a missing value counts as 0.
std::uint16_t MetricAt(std::string_view hmtx, std::size_t offset)
{
    return offset + 2 <= hmtx.size() ? ReadU16(hmtx, offset) : 0;
}

bool IsMarlett(const std::string& face)
{
    std::string upper = face;
    for (auto& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return upper == "MARLETT";
}

}  // namespace

std::string SubsetNameTable()
{
    struct Record {
        std::uint16_t nameId;
        const char* text;
        std::size_t padding;  // zero bytes after the text
    };
    // Every subset calls itself Arial; the PDF's /BaseFont names the face.
    const Record records[] = {
        {1, "Arial", 0}, {2, "Regular", 0}, {4, "Arial", 0}, {6, "ArialMT", 0}, {3, "Quorvane: Arial", 16},
    };
    std::string head, strings;
    PutU16(head, 0);
    PutU16(head, 10);
    PutU16(head, 126);
    auto record = [&](std::uint16_t platform, std::uint16_t encoding, std::uint16_t language,
                      std::uint16_t nameId, const std::string& bytes) {
        PutU16(head, platform);
        PutU16(head, encoding);
        PutU16(head, language);
        PutU16(head, nameId);
        PutU16(head, static_cast<std::uint16_t>(bytes.size()));
        PutU16(head, static_cast<std::uint16_t>(strings.size()));
        strings += bytes;
    };
    for (const auto& r : records)
        record(1, 0, 0, r.nameId, std::string(r.text) + std::string(r.padding, '\0'));
    for (const auto& r : records) {
        std::string wide;
        for (const char* p = r.text; *p; ++p)
            PutU16(wide, static_cast<std::uint8_t>(*p));
        record(3, 1, 0x0409, r.nameId, wide);
    }
    return head + strings + std::string(1, '\0');
}

std::string SubsetPostTable()
{
    std::string t;
    PutU32(t, 0x00020000);  // version 2.0
    PutU32(t, 0);           // italicAngle
    PutU16(t, static_cast<std::uint16_t>(-217));
    PutU16(t, 150);
    for (int i = 0; i < 5; ++i)
        PutU32(t, 0);  // isFixedPitch and the four memory hints
    PutU16(t, 4);
    for (std::uint16_t index : {0, 0, 258, 68})  // glyph 3 is the standard name "a"
        PutU16(t, index);
    t += '\x09';
    t += "afii10065";
    return t;
}

TAnsiFontSubset::TAnsiFontSubset(TFontFile font, std::string FaceName, std::uint8_t Style)
    : font_(std::move(font)), faceName_(std::move(FaceName)), style_(Style)
{
}

void TAnsiFontSubset::Make(std::span<const std::uint16_t> Codes, std::string& Stream)
{
    if (Codes.empty())
        return;
    if (IsMarlett(faceName_)) {
        Stream += font_.WholeFont();
        return;
    }
    LoadFont();

    std::vector<std::uint16_t> kept;
    for (std::uint16_t c : Codes)
        if (HasChar(c))
            kept.push_back(c);
    // Viewers fare badly with a one-character font; the quotation mark is
    // always added then, and also between a letter and the no-break space.
    if (Codes.size() == 1) {
        const std::uint16_t single = kept.empty() ? 0 : kept.front();
        kept = single >= 34 ? std::vector<std::uint16_t>{34, single} : std::vector<std::uint16_t>{single, 34};
    } else if (Codes.size() == 2 && kept.size() == 2 && kept[1] == 160) {
        kept = {kept[0], 34, 160};
    }
    for (std::uint16_t c : kept)
        if (c > 32)
            MarkChar(c);

    RenumberGlyphs();
    std::string out;
    WriteSubset(out);
    Stream += out;
}

void TAnsiFontSubset::LoadFont()
{
    const std::string_view cmap = font_.Table(kTagCmap);
    cmap4_ = ReadCmapFormat4(cmap, kOffsetError);
    auto cvt = font_.TryTable(kTagCvt);
    hasCvt_ = cvt.has_value();
    cvt_ = cvt.value_or(std::string_view());
    auto fpgm = font_.TryTable(kTagFpgm);
    hasFpgm_ = fpgm.has_value();
    fpgm_ = fpgm.value_or(std::string_view());
    glyf_ = font_.Table(kTagGlyf);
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
    if (numberOfHMetrics_ == 0 || hmtx_.size() < std::size_t(4) * numberOfHMetrics_)
        throw Error(kBadFontFormat);
    glyphs_ = SplitGlyphs(glyf_, loca_, indexToLocFormat_, numGlyphs_);
}

bool TAnsiFontSubset::HasChar(std::uint16_t c) const
{
    for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
        if (cmap4_.StartCode[i] <= c && c <= cmap4_.EndCode[i])
            return true;
    return false;
}

void TAnsiFontSubset::MarkChar(std::uint16_t c)
{
    std::uint16_t g = 0;
    for (std::size_t i = 0; i < cmap4_.SegCount; ++i)
        if (cmap4_.StartCode[i] <= c && c <= cmap4_.EndCode[i]) {
            g = SegmentGlyph(cmap4_, c, i);
            break;
        }
    if (g < glyphs_.size())
        glyphs_[g].Used = true;
}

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
    if (keptCount_ + 3 > 0xFFFF)
        throw Error(kBadFontFormat);

    // Components point to the new numbers; one whose glyph has no outline
    // has no new number and points to the empty glyph 0.
    for (auto& node : glyphs_) {
        if (node.Length == 0 || !IsCompositeGlyph(node))
            continue;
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
    const std::size_t count = numberOfHMetrics_;
    if (g < count) {
        advance = MetricAt(hmtx_, 4 * std::size_t(g));
        lsb = MetricAt(hmtx_, 4 * std::size_t(g) + 2);
    } else {
        advance = MetricAt(hmtx_, postFixedPitch_ ? 0 : 4 * (count - 1));
        lsb = MetricAt(hmtx_, 4 * count + 2 * (std::size_t(g) - count));
    }
}

void TAnsiFontSubset::WriteSubset(std::string& out)
{
    std::vector<TSubsetGlyph> entries;
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (glyphs_[g].Length == 0)
            continue;
        TSubsetGlyph e;
        e.SourceGlyph = static_cast<std::uint16_t>(g);
        e.NewGlyph = newNumber_[g];
        const std::uint16_t u = CharForGlyph(e.SourceGlyph);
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
    PutU16(cmap, 0);
    PutU16(cmap, 2);
    PutU16(cmap, 1);
    PutU16(cmap, 0);
    PutU32(cmap, 20);
    PutU16(cmap, 3);
    PutU16(cmap, 1);
    PutU32(cmap, 282);
    std::string bytes(256, '\0');
    bytes[32] = 2;
    for (const auto& e : mapped)
        bytes[e.AnsiCode] = static_cast<char>(e.NewGlyph <= 255 ? e.NewGlyph : 0);
    PutU16(cmap, 0);
    PutU16(cmap, 262);
    PutU16(cmap, 0);
    cmap += bytes;

    std::stable_sort(mapped.begin(), mapped.end(),
                     [](const TSubsetGlyph& a, const TSubsetGlyph& b) { return a.Unicode < b.Unicode; });
    std::vector<TSubsetSegment> segments;
    TSubsetSegment current{32, 32, static_cast<std::uint16_t>(2 - 32)};
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const auto& e = mapped[k];
        const bool continues =
            k == 0 ? e.Unicode == 33 && e.NewGlyph == 3
                   : e.Unicode == mapped[k - 1].Unicode + 1 && e.SourceGlyph == mapped[k - 1].SourceGlyph + 1;
        if (!continues) {
            current.EndCode = k == 0 ? 32 : mapped[k - 1].Unicode;
            segments.push_back(current);
            current = {e.Unicode, 0, static_cast<std::uint16_t>(e.NewGlyph - e.Unicode)};
        }
    }
    current.EndCode = mapped.empty() ? 32 : mapped.back().Unicode;
    segments.push_back(current);
    segments.push_back({0xFFFF, 0xFFFF, 1});

    const auto segCount = static_cast<std::uint16_t>(segments.size());
    std::uint16_t entrySelector = 0;
    while ((2u << entrySelector) <= segCount)
        ++entrySelector;
    const auto searchRange = static_cast<std::uint16_t>(2u << entrySelector);
    PutU16(cmap, 4);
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
    for (std::size_t i = 0; i < segments.size(); ++i)
        PutU16(cmap, 0);
    for (std::size_t k = 0; k <= mapped.size(); ++k)
        PutU16(cmap, static_cast<std::uint16_t>(2 + k));

    // glyf and loca. Outlines are kept at even lengths so the halved 16-bit
    // offsets stay exact; past what 16 bits can address, 32-bit offsets.
    std::string glyf;
    std::vector<std::uint32_t> offsets(4, 0);
    for (const auto& node : glyphs_) {
        if (node.Length == 0)
            continue;
        glyf += node.Data;
        if (glyf.size() % 2)
            glyf += '\0';
        offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    }
    const bool wideLoca = glyf.size() > 131070;
    std::string loca;
    for (std::uint32_t o : offsets) {
        if (wideLoca)
            PutU32(loca, o);
        else
            PutU16(loca, static_cast<std::uint16_t>(o / 2));
    }

    std::string hmtx;
    PutU32(hmtx, 0);
    PutU32(hmtx, 0);
    std::uint16_t advance = 0, lsb = 0;
    GlyphMetrics(1, advance, lsb);
    PutU16(hmtx, advance);
    PutU16(hmtx, lsb);
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (glyphs_[g].Length == 0)
            continue;
        GlyphMetrics(static_cast<std::uint16_t>(g), advance, lsb);
        PutU16(hmtx, advance);
        PutU16(hmtx, lsb);
    }

    const auto glyphCount = static_cast<std::uint16_t>(keptCount_ + 3);
    std::string head(head_);
    SetU16(head, 50, wideLoca ? 1 : 0);
    std::string hhea(hhea_);
    SetU16(hhea, 34, glyphCount);
    std::string maxp(maxp_);
    SetU16(maxp, 4, glyphCount);
    const std::string name = SubsetNameTable();
    const std::string post = SubsetPostTable();

    struct Entry {
        std::uint32_t tag;
        std::string_view data;
    };
    std::vector<Entry> tables;
    tables.push_back({kTagCmap, cmap});
    if (hasCvt_)
        tables.push_back({kTagCvt, cvt_});
    if (hasFpgm_)
        tables.push_back({kTagFpgm, fpgm_});
    tables.push_back({kTagGlyf, glyf});
    tables.push_back({kTagHead, head});
    tables.push_back({kTagHhea, hhea});
    tables.push_back({kTagHmtx, hmtx});
    tables.push_back({kTagLoca, loca});
    tables.push_back({kTagMaxp, maxp});
    tables.push_back({kTagName, name});
    tables.push_back({kTagPost, post});
    if (hasPrep_)
        tables.push_back({kTagPrep, prep_});

    const auto numTables = static_cast<std::uint16_t>(tables.size());
    PutU32(out, 0x00010000);
    PutU16(out, numTables);
    PutU16(out, 128);
    PutU16(out, 3);
    PutU16(out, static_cast<std::uint16_t>(numTables * 16 - 128));
    std::size_t offset = 12 + 16 * std::size_t(numTables);
    for (const auto& t : tables) {
        PutU32(out, t.tag);
        PutU32(out, TableChecksum(t.data));
        PutU32(out, static_cast<std::uint32_t>(offset));
        PutU32(out, static_cast<std::uint32_t>(t.data.size()));
        offset += t.data.size();
    }
    out.reserve(offset);
    for (const auto& t : tables)
        out += t.data;
}

void MakeFontSubset(const TFontFile& font, const std::string& FaceName, std::uint8_t Style,
                    std::string& Stream, std::span<const std::uint16_t> Codes)
{
    TAnsiFontSubset subset(font, FaceName, Style);
    subset.Make(Codes, Stream);
}

}  // namespace pdf
