// Small synthetic TrueType faces, built table by table, for the exact and
// malformed cases of the font reader and the subset builder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf/fonts/truetype.h"

namespace testsupport::fontbuild {

using pdf::MakeTag;

// Appends v big-endian in two bytes and drops any bits above 16, so 0x1234 appends 0x12 then 0x34;
// every sfnt field is stored high byte first.
inline void U16(std::string& s, unsigned v)
{
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

// Writes the high half and then the low half through U16, so 0x00010000 becomes the bytes 00 01 00
// 00.
inline void U32(std::string& s, std::uint32_t v)
{
    U16(s, v >> 16);
    U16(s, v & 0xFFFF);
}

// A one-point glyph; `pad` instruction bytes make it longer, `tag` sets its
// xMax so that glyphs can be told apart.
inline std::string SimpleGlyph(unsigned tag, unsigned pad = 1)
{
    std::string g;
    // The header is numberOfContours 1, then xMin 0, yMin 0, xMax = tag and yMax = 100. With pad 1
    // the glyph is 16 bytes: 10 of header, 2 of endPts, 2 of instruction length, one instruction
    // byte and one flag byte.
    U16(g, 1);
    U16(g, 0);
    U16(g, 0);
    U16(g, tag);
    U16(g, 100);
    U16(g, 0);    // endPts
    U16(g, pad);  // instructionLength
    g.append(pad, '\0');
    g += '\x31';  // on curve, x and y unchanged
    return g;
}

// One part of a composite glyph: the glyph it refers to, plus flag bits that CompositeGlyph ORs
// into the ones it always sets.
struct Component {
    unsigned glyph;
    unsigned flags = 0;  // extra flags: 0x1 word args, 0x8 / 0x40 / 0x80 transforms
};

inline std::string CompositeGlyph(const std::vector<Component>& parts)
{
    std::string g;
    // numberOfContours 0xFFFF is -1 as a signed value, which marks a composite glyph; the four
    // zeros that follow are its bounding box.
    U16(g, 0xFFFF);
    for (int i = 0; i < 4; ++i)
        U16(g, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // 0x0002 makes the arguments x and y offsets. 0x0020 (more components) is set on every
        // part except the last, so a reader stops after that one.
        unsigned flags = 0x0002 | parts[i].flags | (i + 1 < parts.size() ? 0x0020 : 0);
        U16(g, flags);
        U16(g, parts[i].glyph);
        // Both offsets are zero: two bytes each when flag 0x1 is set, one byte each when it is
        // not.
        g.append((flags & 1) ? 4 : 2, '\0');
        // Only the first of 0x08, 0x40 and 0x80 that is set writes transform data. Each is an
        // identity in F2Dot14, where 0x4000 is 1.0: one scale, separate x and y scales, or a
        // two-by-two matrix.
        if (flags & 0x08)
            U16(g, 0x4000);
        else if (flags & 0x40)
            g += std::string("\x40\0\x40\0", 4);
        else if (flags & 0x80)
            g += std::string("\x40\0\0\0\0\0\x40\0", 8);
    }
    return g;
}

// One cmap format 4 segment: codes start to end, the idDelta added to each code, and
// idRangeOffset, which when nonzero sends the lookup into FaceRecipe::glyphIds.
struct Seg {
    unsigned start, end;
    int delta;
    unsigned rangeOffset = 0;
};

// Everything BuildFont varies. The size of glyphs gives maxp.numGlyphs and the number of loca
// entries, and the size of metrics gives hhea.numberOfHMetrics.
struct FaceRecipe {
    std::vector<std::string> glyphs;
    std::vector<std::pair<unsigned, unsigned>> metrics;  // long metrics (advance, lsb)
    std::vector<unsigned> lsbs;                         // after the long metrics
    std::vector<Seg> segs;
    std::vector<unsigned> glyphIds;
    // 0 writes loca offsets halved into 16 bits and 1 writes full 32-bit offsets; the same value
    // is stored in head.
    int locaFormat = 0;
    unsigned upem = 2048;
    bool fixedPitch = false;
    // Tags of generated tables to leave out of the font.
    std::set<std::string> omit;
    // Raw bytes per tag that take the place of a generated table or add a new one. They are
    // applied after omit, so a tag listed in both ends up present.
    std::map<std::string, std::string> replace;
};

// Writes a cmap with one encoding record, platform 3 encoding 1, whose format 4 subtable starts at
// byte 12, right after the 4-byte header and the 8-byte record.
inline std::string Cmap(const FaceRecipe& s)
{
    std::string t;
    U16(t, 0);
    U16(t, 1);
    U16(t, 3);
    U16(t, 1);
    U32(t, 12);
    const unsigned n = static_cast<unsigned>(s.segs.size());
    U16(t, 4);
    // Subtable length: 14 header bytes, 2 bytes of reservedPad, four arrays of n 16-bit values and
    // the glyph ids. Three segments and two ids give 16 + 24 + 4 = 44.
    U16(t, 16 + 8 * n + 2 * static_cast<unsigned>(s.glyphIds.size()));
    U16(t, 0);
    // segCountX2; the searchRange, entrySelector and rangeShift that follow are left at zero.
    U16(t, 2 * n);
    U16(t, 0);
    U16(t, 0);
    U16(t, 0);
    for (auto& g : s.segs)
        U16(t, g.end);
    U16(t, 0);
    for (auto& g : s.segs)
        U16(t, g.start);
    for (auto& g : s.segs)
        U16(t, static_cast<unsigned>(g.delta) & 0xFFFF);
    for (auto& g : s.segs)
        U16(t, g.rangeOffset);
    for (auto id : s.glyphIds)
        U16(t, id);
    return t;
}

// Assembles the tables into one TrueType file. std::map keeps them sorted by tag, as a table
// directory requires, and each table starts on a 4-byte boundary.
inline std::string BuildFont(const FaceRecipe& s)
{
    std::map<std::string, std::string> t;
    t["cmap"] = Cmap(s);
    std::string head;
    U32(head, 0x00010000);
    U32(head, 0x00010000);
    U32(head, 0x12345678);  // checkSumAdjustment
    U32(head, 0x5F0F3CF5);
    U16(head, 0);
    U16(head, s.upem);
    // The first six fields take 20 bytes, so 30 zero bytes bring indexToLocFormat to offset 50 and
    // glyphDataFormat to 52, for a 54-byte table.
    head.append(54 - head.size() - 4, '\0');
    U16(head, static_cast<unsigned>(s.locaFormat));
    U16(head, 0);
    t["head"] = head;
    std::string hhea;
    U32(hhea, 0x00010000);
    // numberOfHMetrics sits at offset 34, after the version and 30 zero bytes, which gives a
    // 36-byte table.
    hhea.append(30, '\0');
    U16(hhea, static_cast<unsigned>(s.metrics.size()));
    t["hhea"] = hhea;
    std::string maxp;
    U32(maxp, 0x00010000);
    U16(maxp, static_cast<unsigned>(s.glyphs.size()));
    // maxp holds version 1.0 and numGlyphs, padded to 32 bytes.
    maxp.append(26, '\0');
    t["maxp"] = maxp;
    std::string hmtx;
    // hmtx holds the long metrics followed by the bare left side bearings; their counts are
    // written as given and are not matched to numGlyphs.
    for (auto [a, l] : s.metrics) {
        U16(hmtx, a);
        U16(hmtx, l);
    }
    for (auto l : s.lsbs)
        U16(hmtx, l);
    t["hmtx"] = hmtx;
    std::string glyf, loca;
    // Runs one step past the last glyph, so loca gets numGlyphs + 1 offsets and the last one is
    // the end of glyf. Two 16-byte glyphs give short loca entries 0, 8, 16.
    for (std::size_t i = 0; i <= s.glyphs.size(); ++i) {
        if (s.locaFormat == 1)
            U32(loca, static_cast<std::uint32_t>(glyf.size()));
        else
            U16(loca, static_cast<unsigned>(glyf.size() / 2));
        if (i < s.glyphs.size())
            glyf += s.glyphs[i];
    }
    t["glyf"] = glyf;
    t["loca"] = loca;
    std::string post;
    // post version 3.0 carries no glyph names. After italicAngle and the underline position and
    // thickness comes isFixedPitch, then 16 zero bytes, for 32 bytes in all.
    U32(post, 0x00030000);
    U32(post, 0);
    U32(post, 0);
    U32(post, s.fixedPitch ? 1 : 0);
    post.append(16, '\0');
    t["post"] = post;
    // A name table with format 0, no records and string storage starting at byte 6.
    t["name"] = std::string("\0\0\0\0\0\x06", 6);
    t["cvt "] = std::string("\0\x10", 2);
    t["fpgm"] = std::string("\xB0\x00", 2);
    t["prep"] = std::string("\xB0\x01", 2);
    for (auto& tag : s.omit)
        t.erase(tag);
    for (auto& [tag, bytes] : s.replace)
        t[tag] = bytes;

    std::string out;
    U32(out, 0x00010000);
    U16(out, static_cast<unsigned>(t.size()));
    U16(out, 0);
    U16(out, 0);
    U16(out, 0);
    // Table data begins after the 12-byte header and 16 bytes per directory record; with the 12
    // generated tables the first one starts at 204.
    std::size_t offset = 12 + 16 * t.size();
    std::string body;
    for (auto& [tag, bytes] : t) {
        out += tag;
        U32(out, 0);
        // Each offset is the header size plus the body written so far, and the padding after each
        // table keeps the next one 4-byte aligned; a 54-byte head is followed by 2 zero bytes.
        U32(out, static_cast<std::uint32_t>(offset + body.size()));
        U32(out, static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
        body.append((4 - body.size() % 4) % 4, '\0');
    }
    return out + body;
}

// fontTools' verdict on a font program we wrote, with no repair first:
//   check.py PROGRAM SOURCE FACE-INDEX MAP
// MAP is "new:source,..." (glyph numbers of the program and of the source
// face), or "-". Checks the directory (sorted, 4-byte aligned, zero padding,
// every checksum and head.checkSumAdjustment), that every table loads, that
// maxp, loca, hmtx, hhea and post agree on the glyphs, that the name table
// carries the source face's own family and style, and for each mapped glyph
// the outline (components renumbered) and advance of the source glyph.
inline const char* kProgramCheckScript = R"PY(
import sys, struct
from fontTools.ttLib import TTFont
prog_path, src_path, number, mapping = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
raw = open(prog_path, 'rb').read()
n = struct.unpack('>H', raw[4:6])[0]
es = n.bit_length() - 1
assert struct.unpack('>HHH', raw[6:12]) == (16 << es, es, n * 16 - (16 << es)), 'search fields'
tags = []
end = 12 + 16 * n
for i in range(n):
    tag, cs, off, ln = struct.unpack('>4sIII', raw[12 + 16 * i:28 + 16 * i])
    tags.append(tag)
    assert off % 4 == 0 and off >= end, (tag, off)
    padded = raw[off:off + ln + (-ln) % 4]
    assert padded[ln:] == b'\0' * ((-ln) % 4), ('padding', tag)
    data = bytearray(padded)
    if tag == b'head':
        data[8:12] = b'\0\0\0\0'
    assert sum(struct.unpack('>%dI' % (len(data) // 4), bytes(data))) & 0xFFFFFFFF == cs, ('checksum', tag)
    end = off + len(padded)
assert tags == sorted(tags), tags
assert end == len(raw), (end, len(raw))
whole = bytearray(raw)
ho = raw.index(b'head', 12)
hoff = struct.unpack('>I', raw[ho + 8:ho + 12])[0]
adj = struct.unpack('>I', raw[hoff + 8:hoff + 12])[0]
whole[hoff + 8:hoff + 12] = b'\0\0\0\0'
assert (0xB1B0AFBA - sum(struct.unpack('>%dI' % (len(whole) // 4), bytes(whole)))) & 0xFFFFFFFF == adj, 'checkSumAdjustment'
prog = TTFont(prog_path, checkChecksums=2)
for tag in prog.keys():
    prog[tag]
count = prog['maxp'].numGlyphs
assert len(prog.getGlyphOrder()) == count
assert len(prog['loca']) == count + 1, 'loca'
assert len(prog['hmtx'].metrics) == count, 'hmtx'
assert prog['hhea'].numberOfHMetrics <= count
assert prog['post'].formatType in (2.0, 3.0)
src = TTFont(src_path, fontNumber=number)
for i in (1, 2):
    want = src['name'].getDebugName(i)
    if want is not None:
        assert prog['name'].getDebugName(i) == want, (i, prog['name'].getDebugName(i), want)
if mapping != '-':
    pairs = [tuple(int(x) for x in p.split(':')) for p in mapping.split(',')]
    back = {new: old for new, old in pairs}
    porder, sorder = prog.getGlyphOrder(), src.getGlyphOrder()
    pglyf, sglyf = prog['glyf'], src['glyf']
    for new, old in pairs:
        a, b = pglyf[porder[new]], sglyf[sorder[old]]
        assert prog['hmtx'][porder[new]][0] == src['hmtx'][sorder[old]][0], ('advance', new, old)
        assert a.numberOfContours == b.numberOfContours, (new, old)
        if b.isComposite():
            assert len(a.components) == len(b.components), (new, old)
            for x, y in zip(a.components, b.components):
                assert (x.x, x.y, x.flags) == (y.x, y.y, y.flags), (new, old)
                ga, gb = pglyf[x.glyphName], sglyf[y.glyphName]
                assert ga.numberOfContours == gb.numberOfContours, ('component', new, old)
                if gb.numberOfContours > 0:
                    assert list(ga.coordinates) == list(gb.coordinates), ('component', new, old)
        elif b.numberOfContours > 0:
            assert list(a.coordinates) == list(b.coordinates), (new, old)
            assert a.endPtsOfContours == b.endPtsOfContours, (new, old)
print('ok', count)
)PY";

}  // namespace testsupport::fontbuild
