#include "pdf/truetype.h"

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

#include "pdf/errors.h"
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
    s.metrics = {{1000, 0}, {0, 0}, {512, 0}, {1234, 7}};
    s.lsbs = {8, 9, 10};
    s.segs = {{32, 32, 2 - 32}, {65, 67, 3 - 65}, {0x100, 0x101, 0, 4}, {0xFFFF, 0xFFFF, 1}};
    s.glyphIds = {4, 0};
    return s;
}

std::uint32_t TagOf(const std::string& s)
{
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

pdf::TFontFile Face(const FaceRecipe& s)
{
    return pdf::TFontFile::FromBytes(BuildFont(s));
}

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

// Checks a whole-numbering font program against its source: every table
// loads, the glyph count is the source's, the glyphs of the used codes and
// their components are the source's outlines, every other glyph is empty,
// tables lie at 4-byte boundaries with the fixed order, checksums hold.
const char* kProgramScript = R"PY(
import sys, struct
from fontTools.ttLib import TTFont
prog_path, src_path, number, codes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
raw = open(prog_path, 'rb').read()
prog = TTFont(prog_path)
for tag in prog.keys():
    prog[tag]
src = TTFont(src_path, fontNumber=number)
assert prog['maxp'].numGlyphs == src['maxp'].numGlyphs, 'glyph count'
n = struct.unpack('>H', raw[4:6])[0]
dirorder = [raw[12 + 16 * i:16 + 16 * i] for i in range(n)]
assert dirorder == [b'hhea', b'loca', b'cmap', b'head', b'maxp', b'cvt ', b'prep', b'glyf', b'hmtx', b'fpgm'], dirorder
for i in range(n):
    tag, cs, off, ln = struct.unpack('>4sIII', raw[12 + 16 * i:28 + 16 * i])
    assert off % 4 == 0, tag
    data = raw[off:off + ln] + b'\0' * ((-ln) % 4)
    total = sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xFFFFFFFF
    assert total == cs, (tag, hex(total), hex(cs))
for tag in ('cmap', 'hmtx', 'cvt ', 'fpgm', 'prep', 'hhea', 'head', 'maxp'):
    assert prog.reader[tag] == src.reader[tag], tag
best = src['cmap'].getcmap(3, 1).cmap
sglyf, pglyf = src['glyf'], prog['glyf']
order = src.getGlyphOrder()
want = set()
first = min(c for c in best if c != 0xFFFF)  # an unmapped code uses the first character
todo = [src.getGlyphID(best.get(int(c, 16), best[first])) for c in codes.split(',')]
while todo:
    g = todo.pop()
    if g in want: continue
    want.add(g)
    glyph = sglyf[order[g]]
    if glyph.isComposite():
        todo += [src.getGlyphID(c.glyphName) for c in glyph.components]
ploca, sloca = prog['loca'], src['loca']
porder = prog.getGlyphOrder()
for g in range(len(order)):
    plen = ploca[g + 1] - ploca[g]
    slen = sloca[g + 1] - sloca[g]
    if g in want:
        assert plen == slen, (g, plen, slen)
        a, b = pglyf[porder[g]], sglyf[order[g]]
        assert a.numberOfContours == b.numberOfContours, g
        if b.isComposite():
            assert [(prog.getGlyphID(x.glyphName), x.x, x.y, x.flags) for x in a.components] == \
                   [(src.getGlyphID(x.glyphName), x.x, x.y, x.flags) for x in b.components], g
        elif b.numberOfContours > 0:
            assert list(a.coordinates) == list(b.coordinates), g
            assert a.endPtsOfContours == b.endPtsOfContours, g
            assert a.program.getBytecode() == b.program.getBytecode(), g
    else:
        assert plen == 0, (g, plen)
print('kept', len(want))
)PY";

// Compares the character list (code, glyph, width) with the source's (3,1)
// cmap and hmtx; the rows come on stdin as "code glyph width".
const char* kCharListScript = R"PY(
import sys
from fontTools.ttLib import TTFont
src = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]))
cmap = src['cmap'].getcmap(3, 1).cmap
fixed = src['post'].isFixedPitch != 0
upem = src['head'].unitsPerEm
hm = src['hmtx'].metrics
order = src.getGlyphOrder()
nhm = src['hhea'].numberOfHMetrics
rows = [tuple(int(x) for x in line.split()) for line in open(sys.argv[3])]
codes = sorted(c for c in cmap if c != 0xFFFF)
# fontTools leaves out codes that map to glyph 0; the list keeps them.
assert [r[0] for r in rows if r[1] != 0] == codes, 'codes'
assert all(a[0] < b[0] for a, b in zip(rows, rows[1:])), 'order'
for code, glyph, width in rows:
    assert glyph == (src.getGlyphID(cmap[code]) if code in cmap else 0), code
    m = 0 if fixed else min(glyph, nhm - 1)
    assert width == hm[order[m]][0] * 1000 // upem, (code, width)
print(len(rows))
)PY";

std::string WriteScript(const testsupport::TempDir& dir, const char* name, const char* text)
{
    std::string path = dir.file(name);
    testsupport::WriteFile(path, text);
    return path;
}

// The font program with each table moved to a 4-byte boundary and OS/2,
// name and post taken from the source where the program has none: the
// program leaves those out and (for the 8-bit subsets) packs tables without
// padding on purpose, and the sanitizer refuses both before looking further.
const char* kNormalizeScript = R"PY(
import struct, sys
def tables(b, off=0):
    n = struct.unpack('>H', b[off + 4:off + 6])[0]
    out = {}
    for i in range(n):
        tag, cs, o, l = struct.unpack('>4sIII', b[off + 12 + 16 * i:off + 28 + 16 * i])
        out[tag] = b[o:o + l]
    return out
prog = open(sys.argv[1], 'rb').read()
src = open(sys.argv[2], 'rb').read()
idx = int(sys.argv[3])
off = struct.unpack('>I', src[12 + 4 * idx:16 + 4 * idx])[0] if src[:4] == b'ttcf' else 0
t = tables(prog)
s = tables(src, off)
for tag in (b'OS/2', b'name', b'post'):
    if tag not in t:
        t[tag] = s[tag]
if t[b'post'][:4] == b'\0\2\0\0':  # the fixed post names 4 glyphs only
    t[b'post'] = b'\0\3\0\0' + t[b'post'][4:32]
tags = sorted(t)
n = len(tags)
es = n.bit_length() - 1
out = struct.pack('>IHHHH', 0x10000, n, 16 << es, es, n * 16 - (16 << es))
pos = 12 + 16 * n
body = b''
for tag in tags:
    d = t[tag]
    out += struct.pack('>4sIII', tag, 0, pos, len(d))
    body += d + b'\0' * ((-len(d)) % 4)
    pos += len(d) + (-len(d)) % 4
open(sys.argv[4], 'wb').write(out + body)
)PY";

// ---------------------------------------------------------------------------
// Byte helpers

TEST(TableChecksum, SumsBigEndianWordsAndPadsTheLast)
{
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
    EXPECT_EQ(pdf::ReadU16(b, 1), 0x0203);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU16(b, 2); }), pdf::kBadFontFormat);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU32(b, static_cast<std::size_t>(-1)); }), pdf::kBadFontFormat);
    EXPECT_EQ(ErrorOf([&] { pdf::ReadU16(b, 5, pdf::kOffsetError); }), pdf::kOffsetError);
}

// ---------------------------------------------------------------------------
// Font files

TEST(FontFile, ListsTablesAndHandsOutTheirBytes)
{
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
    EXPECT_EQ(ErrorOf([&] { f.WholeFont(); }), "(no error)");  // a plain file is copied as it is
}

TEST(FontFile, MissingOrUnreadablePath)
{
    EXPECT_EQ(ErrorOf([] { pdf::TFontFile::FromPath("/nonexistent/font.ttf"); }), pdf::kNoFontData);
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
    for (auto& c : cases)
        EXPECT_EQ(pdf::SegmentGlyph(m, c.code, c.seg), c.glyph) << c.code;
}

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
    const std::string sub = Cmap(SampleFace()).substr(12);
    const unsigned at = 4 + 8 * 3;
    std::string other = sub;
    other[15] = 9;  // a recognisably different first end code
    // (3,1) wins over (3,0) in any position; a later (3,0) replaces an earlier one.
    auto withOther = [&](std::vector<std::array<unsigned, 3>> recs) {
        return CmapWithRecords(recs, sub + other);
    };
    const unsigned second = at + static_cast<unsigned>(sub.size());
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 1, at}, {3, 0, second}, {1, 0, second}}), "x").EndCode[0], 32);
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 0, second}, {3, 1, at}, {3, 0, second}}), "x").EndCode[0], 32);
    EXPECT_EQ(pdf::ReadCmapFormat4(withOther({{3, 0, at}, {0, 3, at}, {3, 0, second}}), "x").EndCode[0], 9);
}

TEST(ReadCmapFormat4, RefusesUnusableSubtables)
{
    const std::string sub = Cmap(SampleFace()).substr(12);
    std::string format6 = sub;
    format6[1] = 6;
    std::string hostile;  // 32 segments of all 65536 codes
    U16(hostile, 4);
    U16(hostile, 16 + 8 * 32);
    U16(hostile, 0);
    U16(hostile, 64);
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
    const std::string g =
        CompositeGlyph({{7, 0}, {8, 0x1}, {9, 0x08}, {10, 0x40}, {11, 0x80}, {12, 0x1 | 0x80}});
    const std::vector<std::size_t> expected = {12, 18, 26, 34, 44, 58};
    EXPECT_EQ(pdf::ComponentIndexOffsets(g), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(g[expected[i] + 1], static_cast<char>(7 + i));
    EXPECT_EQ(ErrorOf([&] { pdf::ComponentIndexOffsets(g.substr(0, g.size() - 1)); }), pdf::kBadFontFormat);
    EXPECT_EQ(ErrorOf([&] { pdf::ComponentIndexOffsets(g.substr(0, 11)); }), pdf::kBadFontFormat);
}

TEST(MarkComponents, ClosesOverNestingLoopsAndBadIndices)
{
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
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::SplitGlyphs(glyf, c.loca, static_cast<std::int16_t>(c.format), 3); }),
                  pdf::kBadFontFormat)
            << c.what;
}

// ---------------------------------------------------------------------------
// Unicode-form font data

TEST(TTTFData, MapsCodesToGlyphsAndWidths)
{
    pdf::TTTFData d(Face(SampleFace()), "Sample", 1, true);
    EXPECT_EQ(d.FaceName(), "Sample");
    EXPECT_FALSE(d.FixedPitch());
    // Every segment but the terminating one; code order.
    std::vector<std::uint16_t> codes;
    for (auto& e : d.CharList())
        codes.push_back(e.Code);
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{32, 65, 66, 67, 0x100, 0x101}));

    struct Case {
        std::uint16_t code, glyph;
        int width;
    } cases[] = {
        {32, 2, 250},     // 512 / 2.048
        {65, 3, 602},     // 1234 / 2.048, truncated
        {66, 4, 602},     // beyond the long metrics: the last one
        {0x100, 4, 602},  // through the glyph id array
        {0x101, 0, 488},  // a 0 in the array: glyph 0
        {0x50, 2, 250},   // not mapped: the first entry
    };
    for (auto& c : cases) {
        EXPECT_EQ(d.CharWidth(c.code), c.width) << c.code;
        EXPECT_EQ(d.UseChar(c.code), c.glyph) << c.code;
    }
    EXPECT_EQ(d.FindGlyph(4).Code, 66);
    EXPECT_EQ(&d.FindGlyph(999), &d.CharList().front());
}

TEST(TTTFData, FixedPitchTakesTheFirstAdvance)
{
    FaceRecipe s = SampleFace();
    s.fixedPitch = true;
    pdf::TTTFData d(Face(s), "Mono", 0, true);
    EXPECT_TRUE(d.FixedPitch());
    for (std::uint16_t code : {32, 65, 67})
        EXPECT_EQ(d.CharWidth(code), 488);
}

TEST(TTTFData, WidthsArrayAndCMapOfFewCharacters)
{
    pdf::TTTFData d(Face(SampleFace()), "Sample", 0, true);
    EXPECT_EQ(d.GetWidthsArray(), "[]");
    std::string empty;
    d.WriteToUnicodeCMap("TT1", empty);
    EXPECT_NE(empty.find("1 begincodespacerange <FFFF> <0000> endcodespacerange\r0 beginbfchar\rendbfchar\r"),
              std::string::npos);

    d.UseChar(67);
    d.UseChar(65);
    EXPECT_EQ(d.GetWidthsArray(), "[3[602]5[602]]");
    std::string s = "x";
    d.WriteToUnicodeCMap("TT7", s);
    EXPECT_EQ(s,
              "x/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << \r"
              "/Registry (TT7+0) /Ordering (T42UV) /Supplement 0 >> def\r"
              "/CMapName /TT7+0 def\r"
              "/CMapType 2 def\r"
              "1 begincodespacerange <0003> <0005> endcodespacerange\r"
              "2 beginbfchar\r"
              "<0003> <0041>\r"
              "<0005> <0043>\r"
              "endbfchar\r"
              "endcmap CMapName currentdict /CMap defineresource pop end end");
}

TEST(TTTFData, CMapBlocksHoldAHundredEntries)
{
    FaceRecipe s = SampleFace();
    s.segs = {{32, 400, 2 - 32}, {0xFFFF, 0xFFFF, 1}};
    s.glyphIds.clear();
    s.glyphs.resize(400, SimpleGlyph(9));
    struct Case {
        int used;
        std::vector<int> blocks;
    } cases[] = {{100, {100}}, {101, {100, 1}}, {200, {100, 100}}, {250, {100, 100, 50}}};
    for (auto& c : cases) {
        pdf::TTTFData d(Face(s), "Many", 0, true);
        for (int i = 0; i < c.used; ++i)
            d.UseChar(static_cast<std::uint16_t>(40 + i));
        std::string cmap;
        d.WriteToUnicodeCMap("TT1", cmap);
        std::vector<int> blocks;
        for (std::size_t at = cmap.find(" beginbfchar"); at != std::string::npos;
             at = cmap.find(" beginbfchar", at + 1)) {
            std::size_t lineStart = cmap.rfind('\r', at) + 1;
            blocks.push_back(std::stoi(cmap.substr(lineStart, at - lineStart)));
        }
        EXPECT_EQ(blocks, c.blocks) << c.used;
        EXPECT_EQ(std::count(cmap.begin(), cmap.end(), '\r'), 5 + 2 * static_cast<long>(c.blocks.size()) + c.used);
    }
}

TEST(TTTFData, FontProgramKeepsNumberingAndUsedOutlines)
{
    for (int format : {0, 1}) {
        FaceRecipe s = SampleFace();
        s.locaFormat = format;
        auto source = Face(s);
        pdf::TTTFData d(source, "Sample", 0, true);
        d.UseChar(67);  // composite of 3 and 4
        d.UseChar(32);  // empty
        std::string prog;
        d.WriteFontProgram(prog);

        auto out = pdf::TFontFile::FromBytes(prog);
        const char* order[] = {"hhea", "loca", "cmap", "head", "maxp", "cvt ", "prep", "glyf", "hmtx", "fpgm"};
        ASSERT_EQ(out.Tables().size(), 10u);
        std::uint32_t expectedOffset = 172;
        for (std::size_t i = 0; i < 10; ++i) {
            const auto& t = out.Tables()[i];
            EXPECT_EQ(t.Tag, TagOf(order[i])) << i;
            EXPECT_EQ(t.Offset, expectedOffset) << order[i];
            EXPECT_EQ(t.CheckSum, pdf::TableChecksum(out.Table(t.Tag)));
            expectedOffset += (t.Length + 3) / 4 * 4;
        }
        EXPECT_EQ(prog.size(), expectedOffset);
        for (const char* same : {"hhea", "cmap", "head", "maxp", "cvt ", "prep", "hmtx", "fpgm"}) {
            auto tag = TagOf(same);
            EXPECT_EQ(out.Table(tag), source.Table(tag)) << same;
        }
        // Seven glyphs still; only 3, 4 and 5 keep their outlines.
        auto nodes = pdf::SplitGlyphs(out.Table(pdf::MakeTag("glyf")), out.Table(pdf::MakeTag("loca")),
                                      static_cast<std::int16_t>(format), 7);
        for (int g = 0; g < 7; ++g)
            EXPECT_EQ(std::string(nodes[g].Data), (g >= 3 && g <= 5) ? s.glyphs[g] : "") << g;
        // 8 two-byte entries leave the short loca at 16 bytes; 32-bit: 32.
        EXPECT_EQ(out.Table(pdf::MakeTag("loca")).size(), format ? 32u : 16u);
    }
}

TEST(TTTFData, OneCharacterProgramAddsTheQuotationMark)
{
    pdf::TTTFData d(Face(SampleFace()), "Sample", 0, true);
    d.UseChar(67);
    std::string prog;
    d.WriteFontProgram(prog);
    // The second entry (65) now stands for code 34, and it and the third (66)
    // are used: code 34 has no glyph in this face, so glyph 0 is kept.
    EXPECT_EQ(d.CharList()[1].Code, 34);
    EXPECT_EQ(d.GetWidthsArray(), "[3[602]4[602]5[602]]");
    std::string cmap;
    d.WriteToUnicodeCMap("TT1", cmap);
    EXPECT_NE(cmap.find("<0003> <0022>\r<0004> <0042>\r<0005> <0043>\r"), std::string::npos);
    auto out = pdf::TFontFile::FromBytes(prog);
    auto nodes =
        pdf::SplitGlyphs(out.Table(pdf::MakeTag("glyf")), out.Table(pdf::MakeTag("loca")), 0, 7);
    std::vector<bool> kept;
    for (auto& n : nodes)
        kept.push_back(n.Length > 0);
    EXPECT_EQ(kept, (std::vector<bool>{true, false, false, true, true, true, false}));
}

TEST(TTTFData, ShortLocaOfAnEvenGlyphCountIsPadded)
{
    FaceRecipe s = SampleFace();
    s.glyphs.push_back(SimpleGlyph(7));  // 8 glyphs: 9 entries, 18 bytes
    pdf::TTTFData d(Face(s), "Sample", 0, true);
    d.UseChar(65);
    d.UseChar(66);
    std::string prog;
    d.WriteFontProgram(prog);
    auto out = pdf::TFontFile::FromBytes(prog);
    const auto* loca = out.FindTable(pdf::MakeTag("loca"));
    const auto* cmap = out.FindTable(pdf::MakeTag("cmap"));
    ASSERT_TRUE(loca && cmap);
    EXPECT_EQ(loca->Length, 18u);
    EXPECT_EQ(cmap->Offset, loca->Offset + 20);
    EXPECT_EQ(prog.substr(loca->Offset + 18, 2), std::string(2, '\0'));
}

TEST(TTTFData, BadFacesGiveClearErrors)
{
    auto with = [](auto change) {
        FaceRecipe s = SampleFace();
        change(s);
        return BuildFont(s);
    };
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
    for (auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { pdf::TTTFData(pdf::TFontFile::FromBytes(c.font), "Bad", 0, true); }), c.error)
            << c.what;
}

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
        {"loca out of order", [&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 9, 5, 9, 9, 9, 9, 9}); },
         pdf::kBadFontFormat},
        {"loca past glyf", [&](FaceRecipe& s) { s.replace["loca"] = locaOf({0, 0, 0, 0, 0, 0, 0, 5000}); },
         pdf::kBadFontFormat},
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
// Real faces

struct CorpusFace {
    const char* file;
    std::uint32_t index;
    const char16_t* text;
};

TEST(TTTFData, CorpusFacesAgreeWithFontTools)
{
    const std::string corpus = testsupport::CorpusDir();
    const std::string py = PythonWithFontTools();
    if (corpus.empty() || py.empty())
        GTEST_SKIP() << "needs the corpus and fontTools";
    testsupport::TempDir dir;
    const std::string program = WriteScript(dir, "program.py", kProgramScript);
    const std::string charList = WriteScript(dir, "charlist.py", kCharListScript);
    const std::string normalize = WriteScript(dir, "normalize.py", kNormalizeScript);
    const bool haveOts = testsupport::HaveTool("ots-sanitize");
    const CorpusFace faces[] = {
        {"NotoMono-Regular.ttf", 0, u"Fixed pitch: Ångström é"},          // short loca
        {"LiberationSans-Regular.ttf", 0, u"Hello, Wörld! àçñ ǺǼ"},        // long loca, composites
        {"DejaVuSerif.ttf", 0, u"Ǻ ǖ ẫ ṩ"},                                 // nested composites
        {"wqy-microhei.ttc", 0, u"桃花源记 晋太元中，武陵人捕鱼为业。ABC é"},  // collection, CJK
        {"wqy-microhei.ttc", 1, u"忽逢桃花林 Mono"},
    };
    for (const auto& face : faces) {
        SCOPED_TRACE(face.file + std::string(" #") + std::to_string(face.index));
        const std::string path = corpus + "/fonts/" + face.file;
        pdf::TTTFData d(pdf::TFontFile::FromPath(path, face.index), "Face", 0, true);

        std::string rows;
        for (const auto& e : d.CharList())
            rows += std::to_string(e.Code) + " " + std::to_string(e.Glyph) + " " + std::to_string(e.Width) + "\n";
        testsupport::WriteFile(dir.file("rows.txt"), rows);
        auto r = testsupport::Run({py, charList, path, std::to_string(face.index), dir.file("rows.txt")});
        EXPECT_EQ(r.exitCode, 0) << r.output;

        std::string codes;
        for (const char16_t* p = face.text; *p; ++p) {
            d.UseChar(*p);
            char hex[8];
            std::snprintf(hex, sizeof hex, "%s%X", codes.empty() ? "" : ",", unsigned(*p));
            codes += hex;
        }
        std::string prog;
        d.WriteFontProgram(prog);
        testsupport::WriteFile(dir.file("prog.ttf"), prog);
        r = testsupport::Run({py, program, dir.file("prog.ttf"), path, std::to_string(face.index), codes});
        EXPECT_EQ(r.exitCode, 0) << r.output;

        if (haveOts) {
            r = testsupport::Run({py, normalize, dir.file("prog.ttf"), path, std::to_string(face.index), dir.file("n.ttf")});
            ASSERT_EQ(r.exitCode, 0) << r.output;
            r = testsupport::Run({"ots-sanitize", dir.file("n.ttf")});
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
    }
}

TEST(TTTFData, FaceWithoutHintingEmbedsWithoutThoseTables)
{
    const std::string corpus = testsupport::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "needs the corpus";
    pdf::TTTFData d(pdf::TFontFile::FromPath(corpus + "/fonts/Roboto-Regular_unhinted.ttf"), "Roboto", 0, true);
    const std::uint16_t glyph = d.UseChar(u'R');
    EXPECT_NE(glyph, 0);
    std::string prog;
    EXPECT_EQ(ErrorOf([&] { d.WriteFontProgram(prog); }), "(no error)");
    // Seven tables, the directory's search fields to match, and the glyph kept.
    pdf::TFontFile program = pdf::TFontFile::FromBytes(prog);
    EXPECT_EQ(program.Tables().size(), 7u);
    EXPECT_EQ(pdf::ReadU16(prog, 6), 64);  // searchRange
    EXPECT_EQ(pdf::ReadU16(prog, 8), 2);   // entrySelector
    EXPECT_EQ(pdf::ReadU16(prog, 10), 48); // rangeShift
    EXPECT_FALSE(program.HasTable(pdf::MakeTag("fpgm")));
    const std::vector<pdf::TGlyphNode> glyphs =
        pdf::SplitGlyphs(program.Table(pdf::MakeTag("glyf")), program.Table(pdf::MakeTag("loca")), d.IndexToLocFormat(),
                         d.NumGlyphs());
    EXPECT_GT(glyphs[glyph].Length, 0u);
}

}  // namespace
