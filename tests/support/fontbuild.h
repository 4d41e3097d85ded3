// Small synthetic TrueType faces, built table by table, for the exact and
// malformed cases of the font reader and the subset builder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf/truetype.h"

namespace testsupport::fontbuild {

using pdf::MakeTag;

inline void U16(std::string& s, unsigned v)
{
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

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

struct Component {
    unsigned glyph;
    unsigned flags = 0;  // extra flags: 0x1 word args, 0x8 / 0x40 / 0x80 transforms
};

inline std::string CompositeGlyph(const std::vector<Component>& parts)
{
    std::string g;
    U16(g, 0xFFFF);
    for (int i = 0; i < 4; ++i)
        U16(g, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        unsigned flags = 0x0002 | parts[i].flags | (i + 1 < parts.size() ? 0x0020 : 0);
        U16(g, flags);
        U16(g, parts[i].glyph);
        g.append((flags & 1) ? 4 : 2, '\0');
        if (flags & 0x08)
            U16(g, 0x4000);
        else if (flags & 0x40)
            g += std::string("\x40\0\x40\0", 4);
        else if (flags & 0x80)
            g += std::string("\x40\0\0\0\0\0\x40\0", 8);
    }
    return g;
}

struct Seg {
    unsigned start, end;
    int delta;
    unsigned rangeOffset = 0;
};

struct FaceRecipe {
    std::vector<std::string> glyphs;
    std::vector<std::pair<unsigned, unsigned>> metrics;  // long metrics (advance, lsb)
    std::vector<unsigned> lsbs;                         // after the long metrics
    std::vector<Seg> segs;
    std::vector<unsigned> glyphIds;
    int locaFormat = 0;
    unsigned upem = 2048;
    bool fixedPitch = false;
    std::set<std::string> omit;
    std::map<std::string, std::string> replace;
};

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
    U16(t, 16 + 8 * n + 2 * static_cast<unsigned>(s.glyphIds.size()));
    U16(t, 0);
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
    head.append(54 - head.size() - 4, '\0');
    U16(head, static_cast<unsigned>(s.locaFormat));
    U16(head, 0);
    t["head"] = head;
    std::string hhea;
    U32(hhea, 0x00010000);
    hhea.append(30, '\0');
    U16(hhea, static_cast<unsigned>(s.metrics.size()));
    t["hhea"] = hhea;
    std::string maxp;
    U32(maxp, 0x00010000);
    U16(maxp, static_cast<unsigned>(s.glyphs.size()));
    maxp.append(26, '\0');
    t["maxp"] = maxp;
    std::string hmtx;
    for (auto [a, l] : s.metrics) {
        U16(hmtx, a);
        U16(hmtx, l);
    }
    for (auto l : s.lsbs)
        U16(hmtx, l);
    t["hmtx"] = hmtx;
    std::string glyf, loca;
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
    U32(post, 0x00030000);
    U32(post, 0);
    U32(post, 0);
    U32(post, s.fixedPitch ? 1 : 0);
    post.append(16, '\0');
    t["post"] = post;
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
    std::size_t offset = 12 + 16 * t.size();
    std::string body;
    for (auto& [tag, bytes] : t) {
        out += tag;
        U32(out, 0);
        U32(out, static_cast<std::uint32_t>(offset + body.size()));
        U32(out, static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
        body.append((4 - body.size() % 4) % 4, '\0');
    }
    return out + body;
}

}  // namespace testsupport::fontbuild
