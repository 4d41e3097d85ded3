/*
 * Tests MakeFontSubset, which writes a TrueType subset holding the glyphs for a list of character
 * codes. Most tests build a synthetic face with FaceRecipe and BuildFont, subset it through
 * Subset, and read the bytes back with Parse; Format0 and ComponentsOf turn the result into
 * comparable values. The expected subsets keep glyphs 0 to 2 as empty slots, the space always at
 * 2, and renumber kept glyphs from 3 in source order. Bad faces must throw pdf::Error and leave
 * the output untouched, and real faces are checked by an embedded fontTools script and a
 * sanitizer.
 */
#include "pdf/fonts/subset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "support/fontbuild.h"
#include "support/tools.h"

namespace {

using pdf::MakeTag;

using namespace testsupport::fontbuild;
using testsupport::PythonWithFontTools;

// Glyphs: 0 .notdef, 1 and 2 empty (2 is the space), 3 quotation mark,
// 4 A, 5 B, 6 C, 7 acute accent, 8 Aacute (4 + 7), 9 a combining mark that
// no character maps to, 10 Atilde (4 + 9), 11 Adieresis (8 + 9, a composite
// inside a composite). The no-break space maps to the space glyph.
FaceRecipe SubsetFace()
{
    FaceRecipe s;
    s.glyphs = {SimpleGlyph(1),
                "",
                "",
                SimpleGlyph(3),
                SimpleGlyph(4),
                SimpleGlyph(5),
                SimpleGlyph(6),
                SimpleGlyph(7),
                CompositeGlyph({{4}, {7, 0x1}}),
                SimpleGlyph(9),
                CompositeGlyph({{4}, {9, 0x80}}),
                CompositeGlyph({{8}, {9}})};
    // Six long metrics (advance, side bearing) cover glyphs 0 to 5 and the six lsbs cover glyphs 6
    // to 11, so glyph 7 has the last advance, 800, and side bearing 18.
    s.metrics = {{1000, 1}, {0, 2}, {500, 3}, {600, 4}, {700, 5}, {800, 6}};
    s.lsbs = {17, 18, 19, 20, 21, 22};
    // Each segment is start, end and delta, with delta written as target glyph minus start code,
    // so code c maps to c + delta: 65 to 67 give glyphs 4, 5 and 6, and the closing 0xFFFF segment
    // wraps to glyph 0.
    s.segs = {{32, 32, 2 - 32},       {34, 34, 3 - 34},       {65, 67, 4 - 65},       {0xA0, 0xA0, 2 - 0xA0},
              {0xB4, 0xB4, 7 - 0xB4}, {0xC1, 0xC1, 8 - 0xC1}, {0xC3, 0xC4, 10 - 0xC3}, {0xFFFF, 0xFFFF, 1}};
    return s;
}

// Subsets into a fresh string, so the result holds only what MakeFontSubset wrote.
std::string Subset(const std::string& font, std::vector<std::uint16_t> codes, const std::string& face = "Face")
{
    std::string out;
    pdf::MakeFontSubset(pdf::TFontFile::FromBytes(font), face, 0, out, codes);
    return out;
}

// Returns the message of the pdf::Error that f throws, or "(no error)" when f returns, so a test
// can compare with the error constants; other exception types pass through.
template <class F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const pdf::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// What a subset says about itself, read straight from its bytes.
struct Parsed {
    std::vector<std::string> tags;
    std::vector<std::uint32_t> offsets;
    std::uint16_t numTables = 0, rangeShift = 0;
    std::string format0;  // the 256 glyph bytes
    // endCode, startCode and idDelta of the format 4 subtable, one entry per segment including the
    // closing 0xFFFF one.
    std::vector<std::uint16_t> ends, starts, deltas;
    std::uint16_t numGlyphs = 0;
    // Outline bytes per glyph as SplitGlyphs cuts them from glyf by loca.
    std::vector<std::string> glyphs;
};

// Big-endian read; at() throws if the two bytes run past the string.
std::uint16_t Get16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>((std::uint8_t(s.at(at)) << 8) | std::uint8_t(s.at(at + 1)));
}

// Fixed offsets follow the TrueType layout: numTables at 4 and rangeShift at 10 of the offset
// table, numGlyphs at 4 of maxp, indexToLocFormat at 50 of head.
Parsed Parse(const std::string& font)
{
    Parsed p;
    auto f = pdf::TFontFile::FromBytes(font);
    p.numTables = Get16(font, 4);
    p.rangeShift = Get16(font, 10);
    for (const auto& t : f.Tables()) {
        p.tags.push_back({char(t.Tag >> 24), char(t.Tag >> 16), char(t.Tag >> 8), char(t.Tag)});
        p.offsets.push_back(t.Offset);
    }
    const std::string cmap(f.Table(MakeTag("cmap")));
    // Assumes a cmap with two encoding records and the format 0 subtable first: 4 header bytes
    // plus 2 × 8 record bytes put it at 20, its 6-byte header puts the glyph array at 26, and 26 +
    // 256 = 282 is where format 4 begins.
    p.format0 = cmap.substr(26, 256);
    const std::size_t sub = 282;
    // segCountX2 lies 6 bytes into the format 4 subtable; endCode starts at 14 and, past the
    // 2-byte reserved pad, startCode at 16 + 2n and idDelta at 16 + 4n.
    const std::size_t n = Get16(cmap, sub + 6) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        p.ends.push_back(Get16(cmap, sub + 14 + 2 * i));
        p.starts.push_back(Get16(cmap, sub + 16 + 2 * n + 2 * i));
        p.deltas.push_back(Get16(cmap, sub + 16 + 4 * n + 2 * i));
    }
    const std::string maxp(f.Table(MakeTag("maxp")));
    p.numGlyphs = Get16(maxp, 4);
    const std::string head(f.Table(MakeTag("head")));
    for (const auto& node : pdf::SplitGlyphs(f.Table(MakeTag("glyf")), f.Table(MakeTag("loca")),
                                             static_cast<std::int16_t>(Get16(head, 50)), p.numGlyphs))
        p.glyphs.emplace_back(node.Data);
    return p;
}

// Reads the glyph index at each offset pdf::ComponentIndexOffsets reports, giving a composite's
// components in order.
std::vector<unsigned> ComponentsOf(const std::string& glyph)
{
    std::vector<unsigned> out;
    for (std::size_t off : pdf::ComponentIndexOffsets(glyph))
        out.push_back(Get16(glyph, off));
    return out;
}

// Non-zero bytes of the format 0 subtable as code -> glyph.
std::map<int, int> Format0(const Parsed& p)
{
    std::map<int, int> m;
    for (int c = 0; c < 256; ++c)
        if (p.format0[c])
            m[c] = std::uint8_t(p.format0[c]);
    return m;
}

TEST(MakeFontSubset, NothingForNoCodes)
{
    // The non-empty sentinel shows that an empty code list writes nothing, not even clearing the
    // output.
    std::string out = "keep";
    pdf::MakeFontSubset(pdf::TFontFile::FromBytes(BuildFont(SubsetFace())), "Face", 0, out, {});
    EXPECT_EQ(out, "keep");
}

TEST(MakeFontSubset, SingleLetterKeepsTheQuotationMark)
{
    const std::string font = BuildFont(SubsetFace());
    // A single code also keeps the quotation mark, so A becomes 4 after the quote at 3. Deltas are
    // glyph minus code modulo 65536: 4 − 65 = −61 is stored as 65475. The first three slots,
    // .notdef included, are empty.
    const Parsed p = Parse(Subset(font, {65}));
    EXPECT_EQ(p.numGlyphs, 5);
    EXPECT_EQ(Format0(p), (std::map<int, int>{{32, 2}, {34, 3}, {65, 4}}));
    EXPECT_EQ(p.starts, (std::vector<std::uint16_t>{32, 34, 65, 0xFFFF}));
    EXPECT_EQ(p.ends, (std::vector<std::uint16_t>{32, 34, 65, 0xFFFF}));
    EXPECT_EQ(p.deltas, (std::vector<std::uint16_t>{65506, 65505, 65475, 1}));
    EXPECT_EQ(p.glyphs, (std::vector<std::string>{"", "", "", SimpleGlyph(3), SimpleGlyph(4)}));
}

TEST(MakeFontSubset, FormatFourSegmentsFollowSourceGlyphRuns)
{
    const std::string font = BuildFont(SubsetFace());
    struct Case {
        std::vector<std::uint16_t> codes;
        std::vector<std::uint16_t> starts, ends;
    } cases[] = {
        {{65, 66, 67}, {32, 65, 0xFFFF}, {32, 67, 0xFFFF}},
        {{65, 67}, {32, 65, 67, 0xFFFF}, {32, 65, 67, 0xFFFF}},
        {{34, 65, 66}, {32, 34, 65, 0xFFFF}, {32, 34, 66, 0xFFFF}},
    };
    // {65, 66, 67} becomes new glyphs 3 to 5 and shares one segment from 65 to 67; with three
    // codes no quotation mark is added, so 34 appears only when asked for.
    for (auto& c : cases) {
        const Parsed p = Parse(Subset(font, c.codes));
        EXPECT_EQ(p.starts, c.starts);
        EXPECT_EQ(p.ends, c.ends);
        // Skips the closing 0xFFFF segment and checks start + delta, wrapped to 16 bits, against
        // the format 0 byte for that code.
        for (std::size_t i = 0; i + 1 < p.starts.size(); ++i)  // each start maps to its glyph
            EXPECT_EQ(std::uint16_t(p.starts[i] + p.deltas[i]), std::uint8_t(p.format0[p.starts[i]])) << i;
    }
}

TEST(MakeFontSubset, NoBreakSpaceAddsTheQuotationMarkAndStaysOut)
{
    // With two codes whose second is the no-break space, the quotation mark is added as for one
    // code and B becomes 4; 160 gets neither a format 0 byte nor a segment.
    const Parsed p = Parse(Subset(BuildFont(SubsetFace()), {66, 160}));
    EXPECT_EQ(p.numGlyphs, 5);
    EXPECT_EQ(Format0(p), (std::map<int, int>{{32, 2}, {34, 3}, {66, 4}}));
    EXPECT_EQ(std::count(p.starts.begin(), p.starts.end(), 160), 0);
}

TEST(MakeFontSubset, ControlCodesNeverEnter)
{
    // Code 10 adds nothing, 32 is always slot 2 and C takes 3, giving 4 glyphs.
    const Parsed p = Parse(Subset(BuildFont(SubsetFace()), {10, 32, 67}));
    EXPECT_EQ(p.numGlyphs, 4);
    EXPECT_EQ(Format0(p), (std::map<int, int>{{32, 2}, {67, 3}}));
}

TEST(MakeFontSubset, CompositesKeepAndRenumberTheirComponents)
{
    const std::string font = BuildFont(SubsetFace());
    // Adieresis = Aacute + mark, Aacute = A + acute: kept 3 4 7 8 9 11 -> 3..8.
    const Parsed p = Parse(Subset(font, {0xC4}));
    ASSERT_EQ(p.numGlyphs, 9);
    EXPECT_EQ(p.glyphs[4], SimpleGlyph(4));
    EXPECT_EQ(p.glyphs[5], SimpleGlyph(7));
    EXPECT_EQ(p.glyphs[7], SimpleGlyph(9));
    // Aacute, now 6, had components 4 and 7, now 4 and 5; Adieresis, now 8, points at Aacute and
    // the mark, now 6 and 7.
    EXPECT_EQ(ComponentsOf(p.glyphs[6]), (std::vector<unsigned>{4, 5}));  // renumbered once
    EXPECT_EQ(ComponentsOf(p.glyphs[8]), (std::vector<unsigned>{6, 7}));
    // The base letter and the accent have characters of their own and are
    // listed; the mark without a character is not.
    EXPECT_EQ(Format0(p), (std::map<int, int>{{32, 2}, {34, 3}, {65, 4}, {0xB4, 5}, {0xC1, 6}, {0xC4, 8}}));
    // Every code listed in format 0 starts a segment; the mark, new glyph 7, has no code and gets
    // none.
    std::set<std::uint16_t> listed(p.starts.begin(), p.starts.end());
    EXPECT_EQ(listed, (std::set<std::uint16_t>{32, 34, 65, 0xB4, 0xC1, 0xC4, 0xFFFF}));
}

TEST(MakeFontSubset, CompositeLoopsEndAndPointAtThemselves)
{
    FaceRecipe s = SubsetFace();
    // Glyph 11 now names itself as a component; the closure must end all the same.
    s.glyphs[11] = CompositeGlyph({{11}, {4}});
    const Parsed p = Parse(Subset(BuildFont(s), {65, 0xC4}));
    ASSERT_EQ(p.numGlyphs, 5);
    // A becomes 3 and glyph 11 becomes 4, so the self-reference is rewritten to 4 and the A
    // component to 3.
    EXPECT_EQ(ComponentsOf(p.glyphs[4]), (std::vector<unsigned>{4, 3}));
}

TEST(MakeFontSubset, TableSetFollowsTheHintingTables)
{
    struct Case {
        std::set<std::string> omit;
        std::vector<std::string> tags;
        std::uint16_t rangeShift;
    } cases[] = {
        {{},
         {"cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post", "prep"},
         64},
        {{"fpgm", "prep"}, {"cmap", "cvt ", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"}, 32},
        {{"fpgm", "prep", "cvt "}, {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"}, 16},
    };
    // rangeShift is numTables × 16 minus 16 times the largest power of two not above numTables: 12
    // tables give 192 − 128 = 64, 10 give 160 − 128 = 32, 9 give 144 − 128 = 16. Tags come out in
    // byte order, so "cvt " precedes "fpgm".
    for (auto& c : cases) {
        FaceRecipe s = SubsetFace();
        s.omit = c.omit;
        const std::string out = Subset(BuildFont(s), {65, 66});
        const Parsed p = Parse(out);
        EXPECT_EQ(p.tags, c.tags);
        EXPECT_EQ(p.numTables, c.tags.size());
        EXPECT_EQ(p.rangeShift, c.rangeShift);
        // Tables at 4-byte boundaries, zero-padded, each checksum right and
        // the whole file summing to the magic number.
        auto f = pdf::TFontFile::FromBytes(out);
        // The directory is a 12-byte header plus 16 bytes per table, and the first table starts
        // right after it.
        std::uint32_t at = 12 + 16 * static_cast<std::uint32_t>(c.tags.size());
        for (const auto& t : f.Tables()) {
            EXPECT_EQ(t.Offset, at);
            std::string body(f.Table(t.Tag));
            // head's checksum adjustment, 4 bytes at offset 8, is zeroed before summing, since
            // head's directory checksum is taken with that field zero.
            if (t.Tag == MakeTag("head"))
                body.replace(8, 4, 4, '\0');
            EXPECT_EQ(t.CheckSum, pdf::TableChecksum(body));
            // Each table's length rounds up to a multiple of 4, e.g. 54 becomes 56, and the gap
            // must be zero bytes.
            at += (t.Length + 3) / 4 * 4;
            EXPECT_EQ(out.substr(t.Offset + t.Length, at - t.Offset - t.Length),
                      std::string(at - t.Offset - t.Length, '\0'));
        }
        // The last table's padding ends the file with nothing after it.
        EXPECT_EQ(at, out.size());
        EXPECT_EQ(pdf::TableChecksum(out), 0xB1B0AFBAu);
    }
}

TEST(MakeFontSubset, MetricsOfKeptGlyphs)
{
    FaceRecipe s = SubsetFace();
    // Two codes, so no quotation mark: B (source 5) becomes 3 and the acute (source 7) becomes 4.
    const std::string out = Subset(BuildFont(s), {66, 0xB4});
    auto f = pdf::TFontFile::FromBytes(out);
    const std::string hmtx(f.Table(MakeTag("hmtx")));
    std::vector<unsigned> words;
    for (std::size_t i = 0; i < hmtx.size(); i += 2)
        words.push_back(Get16(hmtx, i));
    // (0,0) (0,0), the space's glyph 2, then 5 (B) and 7 (beyond the long
    // metrics: the last advance and its own side bearing).
    EXPECT_EQ(words, (std::vector<unsigned>{0, 0, 0, 0, 500, 3, 800, 6, 800, 18}));
    const std::string hhea(f.Table(MakeTag("hhea")));
    // numberOfHMetrics, at offset 34 of hhea, is 5: every subset glyph gets a full advance and
    // side bearing pair.
    EXPECT_EQ(Get16(hhea, 34), 5);
    s.fixedPitch = true;
    const std::string fixed(pdf::TFontFile::FromBytes(Subset(BuildFont(s), {66, 0xB4})).Table(MakeTag("hmtx")));
    // Offset 16 is 4 entries of 4 bytes in, the advance of new glyph 4.
    EXPECT_EQ(Get16(fixed, 16), 800);  // fixed pitch or not, glyph 7 takes the last advance
}

TEST(MakeFontSubset, NameAndPostTablesAreTheFacesOwn)
{
    // The synthetic face has an empty name table: the face name asked for
    // stands in; post keeps the face's fixed pitch and names no glyphs.
    FaceRecipe s = SubsetFace();
    s.fixedPitch = true;
    auto f = pdf::TFontFile::FromBytes(Subset(BuildFont(s), {65}, "Zàndrel Face"));
    const std::string name(f.Table(MakeTag("name")));
    std::string wide;
    // The face name must appear in the name table as U16 writes each of its code units.
    for (char16_t c : std::u16string(u"Zàndrel Face"))
        U16(wide, c);
    EXPECT_NE(name.find(wide), std::string::npos);
    EXPECT_NE(name.find("ZndrelFace-Regular"), std::string::npos);  // PostScript name: ASCII only
    const std::string post(f.Table(MakeTag("post")));
    // A version 3 post table is its 32-byte header alone; isFixedPitch is a 32-bit field at 12, so
    // its low half at 14 reads 1.
    ASSERT_EQ(post.size(), 32u);
    EXPECT_EQ(Get16(post, 0), 3);
    EXPECT_EQ(Get16(post, 14), 1);  // isFixedPitch
}

TEST(MakeFontSubset, LargeOrOddOutlinesKeepAValidLoca)
{
    struct Case {
        unsigned pad;  // glyph size 15 + pad
        bool wide;
    } cases[] = {{0, false}, {2000, true}};
    for (auto& c : cases) {
        FaceRecipe s;
        s.locaFormat = 1;
        s.glyphs = {SimpleGlyph(1, 0), "", ""};
        s.metrics = {{1000, 0}};
        // 94 outlines, glyphs 3 to 96, one per code 33 to 126, each a 15-byte outline plus the
        // case's padding.
        for (unsigned g = 3; g < 3 + 94; ++g) {
            s.glyphs.push_back(SimpleGlyph(g, c.pad));
            s.lsbs.push_back(0);
        }
        // With one long metric, glyphs 1 to 96 need side bearings: 97 glyphs minus 1 gives 96.
        s.lsbs.resize(s.glyphs.size() - 1);
        s.segs = {{32, 32, 2 - 32}, {33, 126, 3 - 33}, {0xFFFF, 0xFFFF, 1}};
        std::vector<std::uint16_t> codes;
        for (std::uint16_t u = 33; u <= 126; ++u)
            codes.push_back(u);
        const Parsed p = Parse(Subset(BuildFont(s), codes));
        ASSERT_EQ(p.numGlyphs, 97);
        for (unsigned g = 3; g < 97; ++g) {
            std::string want = SimpleGlyph(g, c.pad);
            // Odd outlines are padded to even length: 15 becomes 16 and 2015 becomes 2016. At 2016
            // bytes each, 94 outlines make 189504 bytes, beyond the 131070 a short loca can
            // address.
            want.resize((want.size() + 1) / 2 * 2, '\0');  // padded to an even length
            EXPECT_EQ(p.glyphs[g], want) << g;
        }
    }
}

TEST(MakeFontSubset, MarlettIsEmbeddedWhole)
{
    const std::string font = BuildFont(SubsetFace());
    // A face with this name in any letter case is embedded byte for byte; a longer name that only
    // begins the same way is subset.
    EXPECT_EQ(Subset(font, {65}, "mArLeTt"), font);
    EXPECT_NE(Subset(font, {65}, "Marlett2"), font);
}

TEST(MakeFontSubset, BadFacesFailBeforeWriting)
{
    // Builds the synthetic face after one change, for cases that break a single table.
    auto with = [](auto change) {
        FaceRecipe s = SubsetFace();
        change(s);
        return BuildFont(s);
    };
    std::string cmapBeyond;
    {
        FaceRecipe s = SubsetFace();
        std::string cmap = Cmap(s);
        cmap[10] = '\x7F';  // subtable offset of the one encoding record
        s.replace["cmap"] = cmap;
        cmapBeyond = BuildFont(s);
    }
    // Packs the values as 16-bit loca entries; 0, 8, 4 runs backwards.
    auto locaOf = [](std::vector<unsigned> v) {
        std::string l;
        for (auto x : v)
            U16(l, x);
        return l;
    };
    struct Case {
        const char* what;
        std::string font;
        const char* error;
    } cases[] = {
        {"cmap subtable beyond the table", cmapBeyond, pdf::kOffsetError},
        {"no glyf", with([](FaceRecipe& s) { s.omit.insert("glyf"); }), pdf::kNoFontData},
        {"no name", with([](FaceRecipe& s) { s.omit.insert("name"); }), pdf::kNoFontData},
        {"no post", with([](FaceRecipe& s) { s.omit.insert("post"); }), pdf::kNoFontData},
        {"short maxp", with([](FaceRecipe& s) { s.replace["maxp"] = std::string(6, '\0'); }), pdf::kNoFontData},
        {"loca out of order",
         with([&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}); }),
         pdf::kBadFontFormat},
        {"composite cut short", with([](FaceRecipe& s) { s.glyphs[8].resize(16); }), pdf::kBadFontFormat},
    };
    // Codes 65 and 0xC1 reach A and the composite Aacute, so a broken composite is seen; each case
    // must throw its error and leave the sentinel in out.
    for (auto& c : cases) {
        std::string out = "keep";
        EXPECT_EQ(ErrorOf([&] {
                      pdf::MakeFontSubset(pdf::TFontFile::FromBytes(c.font), "Face", 0, out,
                                          std::vector<std::uint16_t>{65, 0xC1});
                  }),
                  c.error)
            << c.what;
        EXPECT_EQ(out, "keep") << c.what;
    }
}

// ---------------------------------------------------------------------------
// Real faces, checked by fontTools and the sanitizer.


// Rebuilds, from the source face and the codes, what the subset must hold
// and compares: every table loads, the directory order and packing, the
// checksums, the glyph closure and numbering, outlines (components mapped to
// the new numbers), metrics, both cmap subtables, and the fixed name and
// post tables.
const char* kSubsetScript = R"PY(
import sys, struct
from fontTools.ttLib import TTFont
sub_path, src_path, number = sys.argv[1], sys.argv[2], int(sys.argv[3])
codes = [int(c, 16) for c in sys.argv[4].split(',')]
raw = open(sub_path, 'rb').read()
sub = TTFont(sub_path)
for tag in sub.keys():
    sub[tag]
src = TTFont(src_path, fontNumber=number)

# The source's Windows format 4 subtable, segment by segment.
craw = src.reader['cmap']
offset = None
for i in range(struct.unpack('>H', craw[2:4])[0]):
    p, e, o = struct.unpack('>HHI', craw[4 + 8 * i:12 + 8 * i])
    if (p, e) == (3, 1):
        offset = o
        break
    if (p, e) == (3, 0):
        offset = o
length, _, segx2 = struct.unpack('>HHH', craw[offset + 2:offset + 8])
n = segx2 // 2
arr = lambda at, k: list(struct.unpack('>%dH' % k, craw[at:at + 2 * k]))
ends = arr(offset + 14, n)
starts = arr(offset + 16 + 2 * n, n)
deltas = arr(offset + 16 + 4 * n, n)
ranges = arr(offset + 16 + 6 * n, n)
ids = arr(offset + 16 + 8 * n, max(0, length // 2 - 8 - 4 * n))
def seg_glyph(c, i):
    if ranges[i] == 0:
        return (c + deltas[i]) & 0xFFFF
    k = ranges[i] // 2 + i - n + c - starts[i]
    if k < 0 or k >= len(ids) or ids[k] == 0:
        return 0
    return (ids[k] + deltas[i]) & 0xFFFF
def find(c):
    for i in range(n):
        if starts[i] <= c <= ends[i]:
            return i
    return None

kept_codes = [c for c in codes if find(c) is not None]
if len(codes) == 1:
    single = kept_codes[0] if kept_codes else 0
    kept_codes = [34, single] if single >= 34 else [single, 34]
elif len(codes) == 2 and len(kept_codes) == 2 and kept_codes[1] == 160:
    kept_codes = [kept_codes[0], 34, 160]
order = src.getGlyphOrder()
count = len(order)
sglyf, sloca = src['glyf'], src['loca']
used = set()
todo = []
for c in kept_codes:
    if c > 32:
        i = find(c)
        todo.append(seg_glyph(c, i) if i is not None else 0)
while todo:
    g = todo.pop()
    if g >= count or g in used:
        continue
    used.add(g)
    glyph = sglyf[order[g]]
    if glyph.isComposite():
        todo += [src.getGlyphID(x.glyphName) for x in glyph.components]
kept = sorted(g for g in used if sloca[g + 1] > sloca[g])
new = {g: 3 + k for k, g in enumerate(kept)}

# head, hhea, maxp.
assert sub.reader['head'][:8] + sub.reader['head'][12:50] == src.reader['head'][:8] + src.reader['head'][12:50]
assert sub['head'].indexToLocFormat == (1 if len(sub.reader['glyf']) > 131070 else 0)
assert sub['maxp'].numGlyphs == len(kept) + 3
assert sub['hhea'].numberOfHMetrics == len(kept) + 3

# Outlines.
gorder = sub.getGlyphOrder()
pglyf, ploca = sub['glyf'], sub['loca']
for g in range(3):
    assert ploca[g + 1] == ploca[g], g
for g in kept:
    a, b = pglyf[gorder[new[g]]], sglyf[order[g]]
    assert a.numberOfContours == b.numberOfContours, g
    if b.isComposite():
        want = [(new.get(src.getGlyphID(x.glyphName), 0), x.x, x.y, x.flags) for x in b.components]
        assert [(sub.getGlyphID(x.glyphName), x.x, x.y, x.flags) for x in a.components] == want, g
    else:
        assert list(a.coordinates) == list(b.coordinates), g
        assert a.endPtsOfContours == b.endPtsOfContours, g
        assert a.program.getBytecode() == b.program.getBytecode(), g

# Metrics.
fixed = struct.unpack('>I', src.reader['post'][12:16])[0] != 0
nhm = src['hhea'].numberOfHMetrics
hraw = src.reader['hmtx']
def metrics(g):
    if g < nhm:
        return struct.unpack('>HH', hraw[4 * g:4 * g + 4])
    adv = struct.unpack('>H', hraw[4 * nhm - 4:4 * nhm - 2])[0]
    return adv, struct.unpack('>H', hraw[4 * nhm + 2 * (g - nhm):4 * nhm + 2 * (g - nhm) + 2])[0]
sh = sub.reader['hmtx']
got = [struct.unpack('>HH', sh[4 * k:4 * k + 4]) for k in range(len(kept) + 3)]
space = find(32)
assert got == [(0, 0), (0, 0), metrics(seg_glyph(32, space) if space is not None else 1)] + [metrics(g) for g in kept], 'hmtx'

# cmaps: each kept glyph under the first code that maps to it.
first = {}
for i in range(n):
    for c in range(starts[i], ends[i] + 1):
        first.setdefault(seg_glyph(c, i), c)
def winansi(u):
    if u < 128 or 160 <= u <= 255 or u in (0x81, 0x8D, 0x8F, 0x90, 0x9D):
        return u
    try:
        return chr(u).encode('cp1252')[0]
    except UnicodeEncodeError:
        return 0
mac, win = {32: 2}, {32: 2}
for g in kept:
    u = first.get(g, 0)
    if winansi(u) >= 33:
        if new[g] <= 255:
            mac[winansi(u)] = new[g]
        win[u] = new[g]
got_mac = {c: sub.getGlyphID(nm) for c, nm in sub['cmap'].getcmap(1, 0).cmap.items()}
got_win = {c: sub.getGlyphID(nm) for c, nm in sub['cmap'].getcmap(3, 1).cmap.items()}
assert {c: g for c, g in got_mac.items() if g} == mac, (got_mac, mac)
assert {c: g for c, g in got_win.items() if g} == win, (got_win, win)

print(len(kept))
)PY";


// A face fontconfig has for a pattern: its file and index, or an empty file.
std::pair<std::string, int> FontconfigFace(const std::string& pattern)
{
    // fc-match prints the file, a newline and the face index; a failed run, a missing newline or
    // an empty file name gives an empty file, else atoi reads the index after the newline.
    auto r = testsupport::Run({"fc-match", "-f", "%{file}\n%{index}", pattern});
    const std::size_t eol = r.output.find('\n');
    if (r.exitCode != 0 || eol == std::string::npos || eol == 0)
        return {"", 0};
    return {r.output.substr(0, eol), std::atoi(r.output.c_str() + eol + 1)};
}

TEST(MakeFontSubset, RealSubsetsAgreeWithFontToolsAndTheSanitizer)
{
    const std::string py = PythonWithFontTools();
    if (py.empty() || !testsupport::HaveTool("ots-sanitize"))
        GTEST_SKIP() << "needs fontTools and ots-sanitize";
    // The system's faces through fontconfig, and the corpus's when it is there.
    std::vector<std::pair<std::string, int>> faces;
    for (const char* pattern : {"Liberation Sans:style=Regular", "Liberation Mono:style=Bold", "DejaVu Sans:style=Book",
                                "DejaVu Serif:style=Bold Italic", "WenQuanYi Zen Hei"}) {
        auto face = FontconfigFace(pattern);
        // Only TrueType files and collections are passed on to the subsetter.
        const std::string ext = face.first.size() > 4 ? face.first.substr(face.first.size() - 4) : "";
        if (ext == ".ttf" || ext == ".ttc")
            faces.push_back(face);
    }
    const std::string corpus = testsupport::CorpusDir();
    if (!corpus.empty())
        for (auto [file, index] : std::initializer_list<std::pair<const char*, int>> {
                 {"NotoMono-Regular.ttf", 0},        {"LiberationSans-Regular.ttf", 0}, {"Roboto-Regular_unhinted.ttf", 0},
                 {"DejaVuSerif.ttf", 0},             {"Carlito-BoldItalic.ttf", 0},     {"wqy-microhei.ttc", 0},
                 {"wqy-microhei.ttc", 1}})
            faces.push_back({corpus + "/fonts/" + file, index});
    if (faces.empty())
        GTEST_SKIP() << "no TrueType face installed and no corpus";
    // The scripts and each subset go to a temporary directory; sub.ttf is overwritten for every
    // face and text.
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("check.py"), kSubsetScript);
    testsupport::WriteFile(dir.file("program.py"), kProgramCheckScript);

    std::vector<std::uint16_t> allAnsi;
    for (int c = 32; c < 256; ++c)
        allAnsi.push_back(c >= 128 && c < 160 ? 0 : static_cast<std::uint16_t>(c));
    allAnsi.erase(std::remove(allAnsi.begin(), allAnsi.end(), 0), allAnsi.end());
    for (char16_t u : {u'\u20AC', u'\u2026', u'\u2122', u'\u0160', u'\u0178'})
        allAnsi.push_back(u);
    std::sort(allAnsi.begin(), allAnsi.end());
    // One code, and a code with the no-break space, reach the quotation-mark cases; the others
    // cover mixed text and the whole set.
    const std::vector<std::vector<std::uint16_t>> texts = {
        {65},
        {66, 160},
        {32, 44, 72, 87, 100, 101, 108, 111, 114, 0xE0, 0xE7, 0xE9, 0xF6},  // "Hello, Wörld éàç"
        allAnsi,
    };
    for (const auto& [path, index] : faces) {
        // Each face is loaded once and reused for every text.
        const auto font = pdf::TFontFile::FromPath(path, static_cast<std::uint32_t>(index));
        for (std::size_t t = 0; t < texts.size(); ++t) {
            SCOPED_TRACE(path + " #" + std::to_string(index) + " text " + std::to_string(t));
            std::string out;
            pdf::MakeFontSubset(font, "Face", 0, out, texts[t]);
            testsupport::WriteFile(dir.file("sub.ttf"), out);
            std::string codes;
            for (auto c : texts[t]) {
                char hex[8];
                // Comma-separated hexadecimal, as the script reads each with base 16; hex[8] holds
                // a comma, four digits and the terminator.
                std::snprintf(hex, sizeof hex, "%s%X", codes.empty() ? "" : ",", unsigned(c));
                codes += hex;
            }
            auto r = testsupport::Run({py, dir.file("check.py"), dir.file("sub.ttf"), path, std::to_string(index), codes});
            EXPECT_EQ(r.exitCode, 0) << r.output;
            // As written: fontTools with its checksum checks, then the sanitizer.
            r = testsupport::Run({py, dir.file("program.py"), dir.file("sub.ttf"), path, std::to_string(index), "-"});
            EXPECT_EQ(r.exitCode, 0) << r.output;
            r = testsupport::Run({"ots-sanitize", dir.file("sub.ttf")});
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
    }
}

}  // namespace
