/*
 * Tests TrueType reading and subsetting from the byte readers upwards: table checksums, font file
 * and collection directories, format 4 cmap lookup and subtable choice, walking composite glyphs,
 * and splitting glyphs by loca. TTTFData is then tested as a whole: it gives glyph identifiers in
 * order of first use, then writes widths, the identifier-to-glyph map, the ToUnicode CMap and a
 * subset program that is read back and checked. Most tests use a small synthetic face built by
 * SampleFace through the fontbuild helpers. Tests on real faces also check results against
 * fontTools and ots-sanitize, and are skipped when the corpus or the tools are absent.
 */
#include "pdf/fonts/truetype.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "support/fontbuild.h"
#include "support/tools.h"

namespace {

using pdf::MakeTag;

using namespace testsupport::fontbuild;
using testsupport::PythonWithFontTools;

// Glyphs: 0 a simple .notdef, 1 and 2 empty, 3 "A", 4 "B", 5 a composite of
// 3 and 4 (the second with a 2x2 transform) mapped from "C", 6 unmapped.
// Codes 0x100 and 0x101 go through the glyph id array (to 4 and to 0).
FaceRecipe SampleFace()
{
    FaceRecipe s;
    s.glyphs = {SimpleGlyph(1), "", "", SimpleGlyph(3), SimpleGlyph(4, 3),
                CompositeGlyph({{3, 0x1}, {4, 0x80}}), SimpleGlyph(6)};
    // Four long metrics (advance, side bearing) cover glyphs 0 to 3. Glyphs 4 to 6 share the last
    // advance, 1234, and take 8, 9 and 10 as their side bearings.
    s.metrics = {{1000, 0}, {0, 0}, {512, 0}, {1234, 7}};
    s.lsbs = {8, 9, 10};
    // Each segment maps start to end codes by adding its delta: 32 goes to 2, and 65, 66 and 67 go
    // to 3, 4 and 5. The third segment's extra field sends its two codes through glyphIds. The
    // last segment is the closing one at 0xFFFF.
    s.segs = {{32, 32, 2 - 32}, {65, 67, 3 - 65}, {0x100, 0x101, 0, 4}, {0xFFFF, 0xFFFF, 1}};
    s.glyphIds = {4, 0};
    return s;
}

// Builds the recipe's bytes and parses them back, so every test sees a face the reader has
// accepted.
pdf::TFontFile Face(const FaceRecipe& s)
{
    return pdf::TFontFile::FromBytes(BuildFont(s));
}

// Returns the message of a pdf::Error thrown by f, or "(no error)" if none is thrown. Other
// exception types propagate and fail the test.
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

// ---------------------------------------------------------------------------
// Outside checks through fontTools.


// Prints the table directory of face N as "tag offset length" lines.
const char* kDirectoryScript = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)
for tag, e in f.reader.tables.items():
    print(tag, e.offset, e.length)
)PY";



// The script lives in dir and disappears with it, so dir has to outlive every run that uses the
// path.
std::string WriteScript(const testsupport::TempDir& dir, const char* name, const char* text)
{
    std::string path = dir.file(name);
    testsupport::WriteFile(path, text);
    return path;
}


// ---------------------------------------------------------------------------
// Byte helpers

TEST(TableChecksum, SumsBigEndianWordsAndPadsTheLast)
{
    // The checksum sums big-endian 32-bit words modulo 2^32 and pads a short last word with zeros.
    // For example, 0xFFFFFFFF + 2 wraps to 1, and the 6-byte case adds 0x9ABC0000 as its second
    // word.
    struct Case {
        std::string bytes;
        std::uint32_t sum;
    } cases[] = {
        {"", 0},
        {std::string("\x01", 1), 0x01000000},
        {std::string("\0\0\0\x01\0\0\0\x02", 8), 3},
        {std::string("\xFF\xFF\xFF\xFF\0\0\0\x02", 8), 1},
        {std::string("\x12\x34\x56\x78\x9A\xBC", 6), 0x12345678 + 0x9ABC0000},
    };
    for (auto& c : cases)
        EXPECT_EQ(pdf::TableChecksum(c.bytes), c.sum);
}

TEST(ReadU16, RefusesReadsPastTheEnd)
{
    const std::string b("\x01\x02\x03", 3);
    // At offset 2 only one byte remains. The ReadU32 case checks that an offset near the top of
    // size_t is refused rather than wrapping round past the end, and the third argument replaces
    // the default message.
    EXPECT_EQ(pdf::ReadU16(b, 1), 0x0203);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU16(b, 2); }), pdf::kBadFontFormat);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU32(b, static_cast<std::size_t>(-1)); }), pdf::kBadFontFormat);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU16(b, 5, pdf::kOffsetError); }), pdf::kOffsetError);
}

// ---------------------------------------------------------------------------
// Font files

TEST(FontFile, ListsTablesAndHandsOutTheirBytes)
{
    // The sample has twelve tables, listed in tag order. The "cvt " tag keeps its trailing blank.
    // A missing table gives nullopt from TryTable but an error from Table, and a plain file's
    // WholeFont is its bytes unchanged.
    auto f = Face(SampleFace());
    EXPECT_FALSE(f.IsCollection());
    EXPECT_EQ(f.FaceCount(), 1u);
    ASSERT_EQ(f.Tables().size(), 12u);
    EXPECT_EQ(f.Tables()[0].Tag, MakeTag("cmap"));
    EXPECT_EQ(f.Table(MakeTag("cvt ")), std::string("\0\x10", 2));
    EXPECT_FALSE(f.TryTable(MakeTag("OS/2")).has_value());
    EXPECT_EQ(ErrorOf([&] { f.Table(MakeTag("OS/2")); }), pdf::kNoFontData);
    EXPECT_EQ(f.WholeFont(), std::string(f.FileBytes()));
}

TEST(FontFile, RefusesDamagedHeaders)
{
    const std::string good = BuildFont(SampleFace());
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string ttc("ttcf\0\1\0\0\0\0\0\2\0\0\0\x14", 16);  // two faces, one offset
    // Each damaged header must be refused with the format error, not read out of bounds. The
    // offset table is 12 bytes and each directory record 16, so 12 + 16 * 5 stops in the middle of
    // the directory.
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t index;
    } cases[] = {
        {"empty", "", 0},
        {"three bytes", "\0\1\0", 0},
        {"offset table cut", good.substr(0, 11), 0},
        {"directory cut", good.substr(0, 12 + 16 * 5), 0},
        {"unknown version", badMagic, 0},
        {"face index of a plain font", good, 1},
        {"collection offsets cut", ttc, 1},
        {"collection index out of range", ttc, 2},
    };
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::TFontFile::FromBytes(c.bytes, c.index); }), pdf::kBadFontFormat)
            << c.what;
}

TEST(FontFile, TableBeyondTheFileIsAnError)
{
    std::string bytes = BuildFont(SampleFace());
    // Directory entry of glyf (fourth in tag order): push its length past the end.
    const std::size_t entry = 12 + 16 * 3;
    ASSERT_EQ(bytes.substr(entry, 4), "glyf");
    bytes[entry + 12] = '\x7F';
    auto f = pdf::TFontFile::FromBytes(bytes);
    EXPECT_EQ(ErrorOf([&] { f.Table(MakeTag("glyf")); }), pdf::kNoFontData);
    EXPECT_EQ(ErrorOf([&] { f.TryTable(MakeTag("glyf")); }), pdf::kNoFontData);
    // The directory is parsed lazily enough that the bad length only fails the table reads;
    // copying the whole plain file never looks at it.
    EXPECT_EQ(ErrorOf([&] { f.WholeFont(); }), "(no error)");  // a plain file is copied as it is
}

TEST(FontFile, MissingOrUnreadablePath)
{
    EXPECT_EQ(ErrorOf([] { pdf::TFontFile::FromPath("/nonexistent/font.ttf"); }), pdf::kNoFontData);
    // A directory path fails the same way as a missing file.
    EXPECT_EQ(ErrorOf([] { pdf::TFontFile::FromPath("/tmp"); }), pdf::kNoFontData);
}

TEST(FontFile, DirectoryMatchesFontToolsForEveryCorpusFace)
{
    const std::string corpus = testsupport::CorpusDir();
    const std::string py = PythonWithFontTools();
    if (corpus.empty() || py.empty())
        GTEST_SKIP() << "needs the corpus and fontTools";
    testsupport::TempDir dir;
    const std::string script = WriteScript(dir, "dir.py", kDirectoryScript);
    const std::pair<const char*, std::uint32_t> faces[] = {
        {"NotoMono-Regular.ttf", 0}, {"LiberationSans-Regular.ttf", 0}, {"wqy-microhei.ttc", 0},
        {"wqy-microhei.ttc", 1}};
    // Each face, including both members of the collection, must list the same tables, offsets and
    // lengths as fontTools.
    for (auto [name, index] : faces) {
        const std::string path = corpus + "/fonts/" + name;
        auto f = pdf::TFontFile::FromPath(path, index);
        auto r = testsupport::Run({py, script, path, std::to_string(index)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> expected;
        std::istringstream in(r.output);
        std::string tag, line;
        while (std::getline(in, line)) {
            // Tags may end in a blank ("cvt "); offset and length are the last two words.
            auto b = line.rfind(' '), a = line.rfind(' ', b - 1);
            expected[line.substr(0, a)] = {std::stoul(line.substr(a + 1, b - a - 1)), std::stoul(line.substr(b + 1))};
        }
        ASSERT_EQ(f.Tables().size(), expected.size()) << name;
        for (const auto& t : f.Tables()) {
            // Rebuilds the four characters from the big-endian packed tag so it can key into the
            // fontTools map.
            std::string tagText{char(t.Tag >> 24), char(t.Tag >> 16), char(t.Tag >> 8), char(t.Tag)};
            ASSERT_TRUE(expected.count(tagText)) << tagText;
            EXPECT_EQ(expected[tagText], std::make_pair(t.Offset, t.Length)) << name << " " << tagText;
        }
        EXPECT_EQ(f.FaceCount(), std::string(name).ends_with(".ttc") ? 2u : 1u);
    }
}

TEST(FontFile, WholeFontOfACollectionMemberIsAStandaloneFont)
{
    const std::string corpus = testsupport::CorpusDir();
    const std::string py = PythonWithFontTools();
    if (corpus.empty() || py.empty())
        GTEST_SKIP() << "needs the corpus and fontTools";
    testsupport::TempDir dir;
    const std::string path = corpus + "/fonts/wqy-microhei.ttc";
    auto f = pdf::TFontFile::FromPath(path, 1);
    EXPECT_TRUE(f.IsCollection());
    // fontTools must open the extracted member on its own and find every table byte for byte equal
    // to the same table of face 1 inside the collection.
    testsupport::WriteFile(dir.file("member.ttf"), f.WholeFont());
    auto r = testsupport::Run({py, "-c",
                  "import sys\n"
                  "from fontTools.ttLib import TTFont\n"
                  "a = TTFont(sys.argv[1]); b = TTFont(sys.argv[2], fontNumber=1)\n"
                  "assert sorted(a.reader.keys()) == sorted(b.reader.keys())\n"
                  "for t in b.reader.keys(): assert a.reader[t] == b.reader[t], t\n"
                  "print(a['name'].getDebugName(1))\n",
                  dir.file("member.ttf"), path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "WenQuanYi Micro Hei Mono\n");
}

// ---------------------------------------------------------------------------
// cmap

TEST(SegmentGlyph, FollowsDeltasAndTheGlyphIdArray)
{
    pdf::TCmapFormat4 m;
    m.SegCount = 3;
    m.StartCode = {10, 0x100, 0xFFFF};
    m.EndCode = {20, 0x103, 0xFFFF};
    m.IdDelta = {-5, 7, 1};
    m.IdRangeOffset = {0, 4, 0};
    // Worked through for 0x100: 4 / 2 + 1 - 3 + 0 = 0, so the array entry 9 is read, and the delta
    // 7 gives 16. Code 0x102 reads 0xFFFF, and adding 7 wraps modulo 65536 to 6.
    m.GlyphIdArray = {9, 0, 0xFFFF};  // index = offset/2 + i - SegCount + (c - start)
    struct Case {
        std::uint16_t code;
        std::size_t seg;
        std::uint16_t glyph;
    } cases[] = {
        {10, 0, 5},       {20, 0, 15},  {9, 0, 0},       {21, 0, 0},
        {0x100, 1, 16},  // 9 + 7
        {0x101, 1, 0},   // a 0 in the array stays 0
        {0x102, 1, 6},   // 0xFFFF + 7 wraps
        {0x103, 1, 0},   // past the array
        {0xFFFF, 2, 0},  // 0xFFFF + 1 wraps to 0
        {15, 5, 0},      // no such segment
    };
    // Codes outside a segment's own range, and a segment index past SegCount, give 0 instead of
    // reading beyond the arrays.
    for (auto& c : cases)
        EXPECT_EQ(pdf::SegmentGlyph(m, c.code, c.seg), c.glyph) << c.code;
}

// Writes a cmap header (version 0, the record count, then platform, encoding and a 32-bit offset
// for each record) and appends the subtables. Offsets count from the start of the table, so n
// records put the first subtable at 4 + 8 * n.
std::string CmapWithRecords(const std::vector<std::array<unsigned, 3>>& records, const std::string& sub)
{
    std::string t;
    U16(t, 0);
    U16(t, static_cast<unsigned>(records.size()));
    for (auto& r : records) {
        U16(t, r[0]);
        U16(t, r[1]);
        U32(t, r[2]);
    }
    return t + sub;
}

TEST(ReadCmapFormat4, ChoosesTheWindowsSubtable)
{
    // Strips the 4-byte header and the single 8-byte record, leaving just the sample's format 4
    // subtable.
    const std::string sub = Cmap(SampleFace()).substr(12);
    const unsigned at = 4 + 8 * 3;
    std::string other = sub;
    // The format 4 header is seven 16-bit fields, so byte 15 is the low byte of the first end
    // code, which is 32 in the sample.
    other[15] = 9;  // a recognisably different first end code
    // (3,1) wins over (3,0) in any position; a later (3,0) replaces an earlier one.
    auto withOther = [&](std::vector<std::array<unsigned, 3>> recs) {
        return CmapWithRecords(recs, sub + other);
    };
    const unsigned second = at + static_cast<unsigned>(sub.size());
    // The first read must take (3,1) even though (3,0) and (1,0) records point at the other copy.
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 1, at}, {3, 0, second}, {1, 0, second}}), "x").EndCode[0], 32);
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 0, second}, {3, 1, at}, {3, 0, second}}), "x").EndCode[0], 32);
    // Without a (3,1) record, the (0,3) record is ignored and the last (3,0) record wins, which
    // selects the copy whose first end code is 9.
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 0, at}, {0, 3, at}, {3, 0, second}}), "x").EndCode[0], 9);
}

TEST(ReadCmapFormat4, RefusesUnusableSubtables)
{
    const std::string sub = Cmap(SampleFace()).substr(12);
    std::string format6 = sub;
    format6[1] = 6;
    // Every one of the 32 segments runs from 0 to 0xFFFF, so together they claim far more than
    // 65536 codes; the reader has to refuse this instead of expanding it.
    std::string hostile;  // 32 segments of all 65536 codes
    U16(hostile, 4);
    U16(hostile, 16 + 8 * 32);
    U16(hostile, 0);
    U16(hostile, 64);
    // These six bytes are the zeroed search fields. After the end codes come the reserved pad and
    // the zeroed start codes, deltas and range offsets.
    hostile.append(6, '\0');
    for (int i = 0; i < 32; ++i)
        U16(hostile, 0xFFFF);
    U16(hostile, 0);
    hostile.append(6 * 32, '\0');
    struct Case {
        const char* what;
        std::string cmap;
        const char* error;
    } cases[] = {
        {"offset beyond the table", CmapWithRecords({{3, 1, 500}}, sub), "seek"},
        {"not format 4", CmapWithRecords({{3, 1, 12}}, format6), pdf::kBadFontFormat},
        {"no Windows subtable", CmapWithRecords({{1, 0, 12}}, sub), pdf::kBadFontFormat},
        {"arrays cut short", CmapWithRecords({{3, 1, 12}}, sub.substr(0, 30)), pdf::kBadFontFormat},
        {"records cut short", CmapWithRecords({{3, 1, 12}}, "").substr(0, 9), pdf::kBadFontFormat},
        {"codes beyond 65536", CmapWithRecords({{3, 1, 12}}, hostile), pdf::kBadFontFormat},
    };
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::ReadCmapFormat4(c.cmap, "seek"); }), c.error) << c.what;
}

// ---------------------------------------------------------------------------
// Glyphs

TEST(ComponentIndexOffsets, WalksEveryArgumentAndTransformSize)
{
    // Each component is flags and index (4 bytes), then arguments of 2 bytes (or 4 with 0x1), then
    // a transform of 0, 2 (0x08), 4 (0x40) or 8 (0x80) bytes. After the 10-byte header this gives
    // index offsets 12, 18, 26, 34, 44 and 58.
    const std::string g =
        CompositeGlyph({{7, 0}, {8, 0x1}, {9, 0x08}, {10, 0x40}, {11, 0x80}, {12, 0x1 | 0x80}});
    const std::vector<std::size_t> expected = {12, 18, 26, 34, 44, 58};
    EXPECT_EQ(pdf::ComponentIndexOffsets(g), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(g[expected[i] + 1], static_cast<char>(7 + i));
    EXPECT_EQ(ErrorOf([&] { pdf::ComponentIndexOffsets(g.substr(0, g.size() - 1)); }), pdf::kBadFontFormat);
    // Cutting a single byte from the end, or stopping before the first index is complete, must be
    // refused.
    EXPECT_EQ(ErrorOf([&] { pdf::ComponentIndexOffsets(g.substr(0, 11)); }), pdf::kBadFontFormat);
}

TEST(MarkComponents, ClosesOverNestingLoopsAndBadIndices)
{
    // Starting from glyph 0 alone, marking must stop at the self-reference, skip the nonexistent
    // 60000, and follow 1 to 2 to 3. Glyph 4 is never reached.
    const std::string loop = CompositeGlyph({{0}, {1}});  // refers to itself as glyph 0
    std::vector<std::string> data = {
        loop,
        CompositeGlyph({{2}, {60000}}),  // 60000 does not exist
        CompositeGlyph({{3}}),
        SimpleGlyph(3),
        SimpleGlyph(4),
    };
    std::vector<pdf::TGlyphNode> nodes;
    for (auto& d : data)
        nodes.push_back({static_cast<std::uint32_t>(d.size()), d, false});
    nodes[0].Used = true;
    pdf::MarkComponents(nodes);
    std::vector<bool> used;
    for (auto& n : nodes)
        used.push_back(n.Used);
    EXPECT_EQ(used, (std::vector<bool>{true, true, true, true, false}));
}

TEST(MarkComponents, LongChainsNeedNoDeepRecursion)
{
    // A chain of 65000 composites, each naming the next, reaches its simple end only if marking
    // does not nest one call per level.
    const std::size_t n = 65000;
    std::vector<std::string> data(n);
    for (std::size_t g = 0; g + 1 < n; ++g)
        data[g] = CompositeGlyph({{static_cast<unsigned>(g + 1)}});
    data[n - 1] = SimpleGlyph(1);
    std::vector<pdf::TGlyphNode> nodes;
    for (auto& d : data)
        nodes.push_back({static_cast<std::uint32_t>(d.size()), d, false});
    nodes[0].Used = true;
    pdf::MarkComponents(nodes);
    EXPECT_TRUE(nodes[n - 1].Used);
}

TEST(SplitGlyphs, ReadsBothLocaFormatsAndRefusesBadOffsets)
{
    const std::string glyf = "abcdefgh";
    auto loca16 = [](std::vector<unsigned> v) {
        std::string s;
        for (auto x : v)
            U16(s, x);
        return s;
    };
    auto loca32 = [](std::vector<unsigned> v) {
        std::string s;
        for (auto x : v)
            U32(s, x);
        return s;
    };
    // Format 0 stores offsets halved, so {0, 0, 1, 4} gives the byte offsets 0, 0, 2 and 8: an
    // empty glyph, "ab" and "cdefgh". Format 1 stores byte offsets as written.
    auto nodes = pdf::SplitGlyphs(glyf, loca16({0, 0, 1, 4}), 0, 3);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].Length, 0u);
    EXPECT_EQ(nodes[1].Data, "ab");
    EXPECT_EQ(nodes[2].Data, "cdefgh");
    nodes = pdf::SplitGlyphs(glyf, loca32({0, 3, 3, 8}), 1, 3);
    EXPECT_EQ(nodes[0].Data, "abc");
    EXPECT_EQ(nodes[2].Data, "defgh");

    struct Case {
        const char* what;
        std::string loca;
        int format;
    } cases[] = {
        {"decreasing", loca16({0, 2, 1, 4}), 0},
        {"past glyf", loca32({0, 3, 3, 9}), 1},
        {"too few entries", loca16({0, 1, 2}), 0},
    };
    // Three glyphs need four loca entries, offsets may not decrease, and the last offset may not
    // pass the glyf size of 8.
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::SplitGlyphs(glyf, c.loca, static_cast<std::int16_t>(c.format), 3); }),
                  pdf::kBadFontFormat)
            << c.what;
}

// ---------------------------------------------------------------------------
// Unicode-form font data

TEST(TTTFData, IdentifiersFollowFirstUseAndWidthsFollowHmtx)
{
    // Widths are advance * 1000 / 2048, rounded: 1000 becomes 488, 512 becomes 250, and 1234
    // becomes 602.5, rounded to 603.
    pdf::TTTFData d(Face(SampleFace()), "Sample", 1, true);
    struct Case {
        std::uint32_t code;
        std::uint16_t id;
        int width;
    } cases[] = {
        {67, 1, 603},     // glyph 5, past the long metrics: the last advance, 1234 / 2.048 rounded
        {65, 2, 603},     // glyph 3
        {67, 1, 603},     // the same character again
        {32, 3, 250},     // glyph 2: 512 / 2.048
        {0x100, 4, 603},  // glyph 4 through the glyph id array
        {0x101, 0, 488},  // a 0 in the array: .notdef
        {0x50, 0, 488},   // not mapped: .notdef
        {0x1F600, 0, 488},
    };
    // The width is read before UseChar, so asking for a width never hands out an identifier.
    // Identifier 0 is .notdef, and HasChar is false exactly for the codes that get 0.
    for (auto& c : cases) {
        EXPECT_EQ(d.CharWidth(c.code), c.width) << c.code;
        EXPECT_EQ(d.UseChar(c.code), c.id) << c.code;
        EXPECT_EQ(d.HasChar(c.code), c.id != 0) << c.code;
    }
    // Glyph 6 is reached by no character; it still gets an identifier. Glyph
    // 4 already has one; a number past the face gives .notdef.
    EXPECT_EQ(d.UseGlyph(6), 5);
    EXPECT_EQ(d.UseGlyph(4), 4);
    EXPECT_EQ(d.UseGlyph(999), 0);
    // Glyphs() lists the face's glyph number for each identifier: 0 is glyph 0, 1 is glyph 5 and
    // so on, in the order of first use.
    EXPECT_EQ(d.Glyphs(), (std::vector<std::uint16_t>{0, 5, 3, 2, 4, 6}));
    // One run starting at CID 0 gives the width of each identifier in turn.
    EXPECT_EQ(d.GetWidthsArray(), "[0[488 603 603 250 603 603]]");
    // Two big-endian bytes per identifier, holding that identifier's glyph number.
    EXPECT_EQ(d.CidToGidMap(), std::string("\0\0\0\5\0\3\0\2\0\4\0\6", 12));

    std::string cmap = "x";
    // The CMap is appended to the existing text. Only identifiers reached from a character are
    // listed, so glyph 6 (reached through UseGlyph) and .notdef are left out.
    d.WriteToUnicodeCMap("TT7", cmap);
    EXPECT_EQ(cmap,
              "x/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << \r"
              "/Registry (TT7+0) /Ordering (T42UV) /Supplement 0 >> def\r"
              "/CMapName /TT7+0 def\r"
              "/CMapType 2 def\r"
              "1 begincodespacerange <0000> <FFFF> endcodespacerange\r"
              "4 beginbfchar\r"
              "<0001> <0043>\r"
              "<0002> <0041>\r"
              "<0003> <0020>\r"
              "<0004> <0100>\r"
              "endbfchar\r"
              "endcmap CMapName currentdict /CMap defineresource pop end end");
}

TEST(TTTFData, ProgramHoldsTheUsedGlyphsUnderTheirIdentifiers)
{
    // Both loca formats must give the same program. UseChar(67) and UseGlyph(6) take identifiers 1
    // and 2; the components 3 and 4 are added after them and happen to land on identifiers 3 and
    // 4.
    for (int format : {0, 1}) {
        FaceRecipe s = SampleFace();
        s.locaFormat = format;
        pdf::TTTFData d(Face(s), "Sample", 0, true);
        d.UseChar(67);  // composite of 3 and 4
        d.UseGlyph(6);
        std::string prog;
        d.WriteFontProgram(prog);
        auto out = pdf::TFontFile::FromBytes(prog);
        // .notdef, 5, 6, then the components 3 and 4.
        EXPECT_EQ(pdf::ReadU16(out.Table(pdf::MakeTag("maxp")), 4), 5);
        auto nodes = pdf::SplitGlyphs(out.Table(pdf::MakeTag("glyf")), out.Table(pdf::MakeTag("loca")),
                                      pdf::ReadI16(out.Table(pdf::MakeTag("head")), 50), 5);
        // Glyphs in the program are padded with zeros to a multiple of four bytes.
        auto padded = [](std::string g) { return g.append((4 - g.size() % 4) % 4, '\0'); };
        EXPECT_EQ(std::string(nodes[0].Data), padded(s.glyphs[0]));
        EXPECT_EQ(std::string(nodes[2].Data), padded(s.glyphs[6]));
        EXPECT_EQ(std::string(nodes[3].Data), padded(s.glyphs[3]));
        EXPECT_EQ(std::string(nodes[4].Data), padded(s.glyphs[4]));
        const auto offsets = pdf::ComponentIndexOffsets(nodes[1].Data);
        ASSERT_EQ(offsets.size(), 2u);
        // The composite's component numbers are rewritten to the identifiers the components
        // received in the program.
        EXPECT_EQ(pdf::ReadU16(nodes[1].Data, offsets[0]), 3);
        EXPECT_EQ(pdf::ReadU16(nodes[1].Data, offsets[1]), 4);
        // Directory sorted, every checksum right, the file's sum the magic one.
        std::uint32_t last = 0;
        for (const auto& t : out.Tables()) {
            EXPECT_GT(t.Tag, last);
            last = t.Tag;
            EXPECT_EQ(t.Offset % 4, 0u);
            std::string body(out.Table(t.Tag));
            if (t.Tag == pdf::MakeTag("head"))
                body.replace(8, 4, 4, '\0');
            EXPECT_EQ(t.CheckSum, pdf::TableChecksum(body));
        }
        EXPECT_EQ(pdf::TableChecksum(prog), 0xB1B0AFBAu);
    }
}

TEST(TTTFData, BadFacesGiveClearErrors)
{
    auto with = [](auto change) {
        FaceRecipe s = SampleFace();
        change(s);
        return BuildFont(s);
    };
    // The cmap is taken from a normal build and one offset byte is changed. The face is then
    // rebuilt with that cmap as a replacement, so the directory stays consistent.
    std::string cmapBeyond = with([](FaceRecipe&) {});
    {
        auto f = pdf::TFontFile::FromBytes(cmapBeyond);
        std::string cmap(f.Table(MakeTag("cmap")));
        cmap[11] = '\x7F';  // subtable offset of the one encoding record
        FaceRecipe s = SampleFace();
        s.replace["cmap"] = cmap;
        cmapBeyond = BuildFont(s);
    }
    struct Case {
        const char* what;
        std::string font;
        const char* error;
    } cases[] = {
        {"no hmtx", with([](FaceRecipe& s) { s.omit.insert("hmtx"); }), pdf::kNoFontData},
        {"no cmap", with([](FaceRecipe& s) { s.omit.insert("cmap"); }), pdf::kNoFontData},
        {"short head", with([](FaceRecipe& s) { s.replace["head"] = std::string(40, '\0'); }), pdf::kNoFontData},
        {"cmap subtable beyond the table", cmapBeyond, pdf::kBadFontFormat},
        {"no metrics", with([](FaceRecipe& s) { s.metrics.clear(); }), pdf::kBadFontFormat},
        {"no characters", with([](FaceRecipe& s) { s.segs = {{0xFFFF, 0xFFFF, 1}}; s.glyphIds.clear(); }),
         pdf::kBadFontFormat},
    };
    // All these failures come from the constructor itself, which reads hmtx, cmap, head and the
    // metrics as soon as it is built.
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::TTTFData(pdf::TFontFile::FromBytes(c.font), "Bad", 0, true); }), c.error)
            << c.what;
}

// The constructor and UseChar succeed for each case; glyf and loca are read only by
// WriteFontProgram. A loop between composites is followed without error.
TEST(TTTFData, BadGlyphTablesFailOnlyTheFontProgram)
{
    auto locaOf = [](std::vector<unsigned> v) {
        std::string s;
        for (auto x : v)
            U16(s, x);
        return s;
    };
    struct Case {
        const char* what;
        std::function<void(FaceRecipe&)> change;
        const char* error;
    } cases[] = {
        {"no glyf", [](FaceRecipe& s) { s.omit.insert("glyf"); }, pdf::kNoFontData},
        // Only the glyphs used are read: glyph 3 ends before it starts, glyph
        // 5 ends past glyf.
        {"loca out of order", [&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 0, 0, 9, 5, 9, 9, 9}); },
         pdf::kBadFontFormat},
        {"loca past glyf", [&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 0, 0, 0, 0, 0, 5000, 5000}); },
         pdf::kBadFontFormat},
        {"loca too short", [&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 0}); }, pdf::kBadFontFormat},
        {"composite cut short", [](FaceRecipe& s) { s.glyphs[5].resize(14); }, pdf::kBadFontFormat},
        {"composite loop", [](FaceRecipe& s) { s.glyphs[5] = CompositeGlyph({{5}, {3}}); }, "(no error)"},
    };
    for (auto& c : cases) {
        FaceRecipe s = SampleFace();
        c.change(s);
        pdf::TTTFData d(Face(s), "Bad", 0, true);
        d.UseChar(67);
        d.UseChar(65);
        std::string prog = "keep";
        EXPECT_EQ(ErrorOf([&] { d.WriteFontProgram(prog); }), c.error) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Real faces: programs checked by fontTools and the sanitizer as written.

std::string FcFile(const std::string& pattern)
{
    // Asks fontconfig for the file of the best match and returns "" if fc-match fails.
    auto r = testsupport::Run({"fc-match", "-f", "%{file}", pattern});
    return r.exitCode == 0 ? r.output : "";
}

TEST(TTTFData, RealFacesMakeValidProgramsOfTheirGlyphs)
{
    const std::string py = PythonWithFontTools();
    if (py.empty() || !testsupport::HaveTool("ots-sanitize"))
        GTEST_SKIP() << "needs fontTools and ots-sanitize";
    testsupport::TempDir dir;
    const std::string check = WriteScript(dir, "check.py", testsupport::fontbuild::kProgramCheckScript);
    std::u32string cjk;
    // 200 characters from 0x4E00 upwards, every seventh code point, to exercise a large face.
    for (char32_t u = 0x4E00; cjk.size() < 200; u += 7)
        cjk += u;
    struct Case {
        const char* pattern;
        std::u32string text;
        std::vector<std::uint16_t> glyphs;  // shown by number as well
    } cases[] = {
        {"Liberation Sans:style=Regular", U"Hello, Wörld! àçñ ǺǼ", {3, 600}},
        {"Liberation Mono:style=Regular", U"Fixed pitch: Ångström", {}},
        {"DejaVu Sans:style=Book", U"Ǻ ǖ ẫ ṩ Ωмир שלום سلام \U00010300\U00010301", {1500}},
        {"DejaVu Serif:style=Book", U"\U0001D434\U0001D435 x", {}},
        {"WenQuanYi Zen Hei", cjk, {}},
    };
    for (const auto& c : cases) {
        const std::string path = FcFile(c.pattern);
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty()) << c.pattern;
        pdf::TTTFData d(pdf::TFontFile::FromPath(path), "Face", 0, true);
        for (char32_t u : c.text) {
            d.UseChar(u);
            // Characters beyond the BMP are reached through format 12.
            if (u > 0xFFFF) {
                EXPECT_TRUE(d.HasChar(u)) << std::hex << unsigned(u);
            }
        }
        for (std::uint16_t g : c.glyphs)
            EXPECT_NE(d.UseGlyph(g), 0);
        std::string prog;
        d.WriteFontProgram(prog);
        testsupport::WriteFile(dir.file("prog.ttf"), prog);
        std::string map;
        // Passes the pairs "identifier:glyph" so the check script can compare each program glyph
        // with its source glyph in the face.
        for (std::size_t id = 0; id < d.Glyphs().size(); ++id)
            map += (id ? "," : "") + std::to_string(id) + ":" + std::to_string(d.Glyphs()[id]);
        auto r = testsupport::Run({py, check, dir.file("prog.ttf"), path, "0", map});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        r = testsupport::Run({"ots-sanitize", dir.file("prog.ttf")});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Only the glyphs used and their components: not the face's whole
        // glyph table with empty outlines (one character would cost hundreds
        // of kilobytes of loca, hmtx and cmap in a CJK face).
        const unsigned count = pdf::ReadU16(pdf::TFontFile::FromBytes(prog).Table(pdf::MakeTag("maxp")), 4);
        EXPECT_GE(count, d.Glyphs().size());
        EXPECT_LE(count, 2 * d.Glyphs().size()) << "of " << d.NumGlyphs();
        // Every character the face has is in the program's cmap, beyond the
        // BMP included.
        pdf::TCharMap map2(pdf::TFontFile::FromBytes(prog).Table(pdf::MakeTag("cmap")));
        for (char32_t u : c.text)
            if (d.HasChar(u) && u != U' ') {
                EXPECT_EQ(map2.Glyph(u), d.UseChar(u)) << std::hex << unsigned(u);
            }
    }
}

TEST(TTTFData, FaceWithoutHintingEmbedsWithoutThoseTables)
{
    const std::string corpus = testsupport::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "needs the corpus";
    pdf::TTTFData d(pdf::TFontFile::FromPath(corpus + "/fonts/Roboto-Regular_unhinted.ttf"), "Roboto", 0, true);
    // 'R' is the only character used, so it gets the first identifier after .notdef.
    const std::uint16_t id = d.UseChar(u'R');
    EXPECT_EQ(id, 1);
    std::string prog;
    EXPECT_EQ(ErrorOf([&] { d.WriteFontProgram(prog); }), "(no error)");
    pdf::TFontFile program = pdf::TFontFile::FromBytes(prog);
    EXPECT_FALSE(program.HasTable(pdf::MakeTag("fpgm")));
    EXPECT_FALSE(program.HasTable(pdf::MakeTag("prep")));
    // Two glyphs, .notdef and 'R', must split from the program's loca, and the outline of 'R' must
    // be non-empty.
    const std::vector<pdf::TGlyphNode> glyphs = pdf::SplitGlyphs(
        program.Table(pdf::MakeTag("glyf")), program.Table(pdf::MakeTag("loca")),
        pdf::ReadI16(program.Table(pdf::MakeTag("head")), 50), 2);
    EXPECT_GT(glyphs[id].Length, 0u);
}

}  // namespace
