// Font files written: tables assembled into a file, the name and post
// tables of a subset, glyphs split and their components found.
#include "pdf/fonts/truetype.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/core/winansi.h"

namespace pdf {

// ---------------------------------------------------------------------------
// Writing font files

std::string AssembleFont(std::vector<std::pair<std::uint32_t, std::string>> tables)
{
    // Sorts the table records by tag, because the directory must list them in ascending tag order.
    // The offsets below then follow that same order.
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto numTables = static_cast<std::uint16_t>(tables.size());
    // The loop gives entrySelector = floor(log2(numTables)), and searchRange is 16 times the
    // largest power of two not above numTables. For example, 9 tables give entrySelector 3,
    // searchRange 128 and rangeShift 9*16-128 = 16.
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
    // Table bodies start after the 12-byte offset table and one 16-byte record per table.
    std::size_t offset = 12 + 16 * tables.size();
    std::size_t headAt = std::string::npos;
    for (auto& [tag, data] : tables) {
        // The head table's checkSumAdjustment at bytes 8 to 11 is zeroed before its checksum is
        // taken. headAt remembers where head will sit in the file, so the field can be filled in
        // once the whole file exists.
        if (tag == MakeTag("head") && data.size() >= 12) {
            data.replace(8, 4, 4, '\0');  // checkSumAdjustment counts as 0
            headAt = offset;
        }
        PutU32(out, tag);
        PutU32(out, TableChecksum(data));
        PutU32(out, static_cast<std::uint32_t>(offset));
        PutU32(out, static_cast<std::uint32_t>(data.size()));
        // Each body starts on a 4-byte boundary. The padding is counted here and written below.
        offset += Round4(data.size());
    }
    out.reserve(offset);
    for (const auto& t : tables) {
        out += t.second;
        out.append(Round4(t.second.size()) - t.second.size(), '\0');
    }
    if (headAt != std::string::npos) {
        // The file is summed with the adjustment still zero, and the difference from 0xB1B0AFBA is
        // written into head. The whole file then sums to that constant, while head's directory
        // checksum stays the one taken over the zeroed field.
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
        // The lead byte gives the sequence length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is
        // 3, 11110xxx is 4. A stray continuation byte or an invalid lead gets 0.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A sequence cut short by the end of the text, or a byte with no valid length, is taken as
        // one byte standing for its own value.
        if (n > 1 && i + n <= s.size()) {
            // The mask keeps the payload bits of the lead byte, and each continuation byte adds
            // its low six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
            cp = b & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        i += n;
        // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, giving D83D DE00.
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
        // The name table header holds format, record count and the offset of string storage. The
        // 12-byte records follow at byte 6.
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
            // Rank 3 is a Windows Unicode record in US English, 2 is a Windows Unicode record in
            // any language, and 1 is Macintosh Roman English. Everything else ranks 0 and is
            // ignored.
            const int rank = platform == 3 && (encoding == 1 || encoding == 10) ? (language == 0x409 ? 3 : 2)
                             : platform == 1 && encoding == 0 && language == 0 ? 1
                                                                                 : 0;
            // Only a strictly better rank replaces the current choice, so among records of equal
            // rank the first one wins.
            if (rank <= best || rank == 0)
                continue;
            // A string lying outside the table throws. The catch below then drops the whole lookup
            // to an empty result, not just this record.
            NeedBytes(name, std::size_t(strings) + offset, length, kBadFontFormat);
            const std::string_view bytes = name.substr(std::size_t(strings) + offset, length);
            std::u16string text;
            // Windows strings are big-endian UTF-16, and a trailing odd byte is dropped. Macintosh
            // bytes map one-to-one onto U+0000 to U+00FF.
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
    // Without a name table the view is empty, so every FaceName read fails and all six names come
    // from the fallbacks below.
    const std::string_view source = font.TryTable(MakeTag("name")).value_or(std::string_view());
    // Indexed by name ID 1 to 6; slot 0 is unused.
    std::u16string names[7];
    for (std::uint16_t id = 1; id <= 6; ++id)
        names[id] = FaceName(source, id);
    if (names[1].empty())
        names[1] = Utf8ToUtf16(fallbackFamily);
    // Style bit 1 means bold and bit 2 means italic. For example, style 3 gives "Bold Italic" and
    // style 2 gives "Italic".
    if (names[2].empty())
        names[2] = (style & 3) == 3 ? u"Bold Italic" : (style & 1) ? u"Bold" : (style & 2) ? u"Italic" : u"Regular";
    // The full name (ID 4) is filled before the unique ID (ID 3) because ID 3 falls back to it.
    if (names[4].empty())
        names[4] = names[1] + u" " + names[2];
    if (names[3].empty())
        names[3] = names[4];
    if (names[5].empty())
        names[5] = u"Version 1.0";
    // A PostScript name is printable ASCII without spaces or delimiters.
    std::u16string ps = names[6].empty() ? names[1] + u"-" + names[2] : names[6];
    // Characters outside printable ASCII, spaces and PostScript delimiters are dropped. For
    // example, "My Font-Bold" becomes "MyFont-Bold".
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
    // Macintosh Roman records are written only for names that are all ASCII, one byte per
    // character.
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
    // Every name also gets a Windows Unicode US English record. Writing all platform 1 records
    // before all platform 3 records, each in ID order, keeps the records sorted by platform,
    // encoding, language and ID.
    for (std::uint16_t id = 1; id <= 6; ++id) {
        std::string wide;
        for (char16_t c : names[id])
            PutU16(wide, c);
        records.push_back({3, 1, 0x409, id, wide});
    }
    std::string head, strings;
    // Format 0 header. String storage starts right after the 6-byte header and the 12-byte
    // records.
    PutU16(head, 0);
    PutU16(head, static_cast<std::uint16_t>(records.size()));
    PutU16(head, static_cast<std::uint16_t>(6 + 12 * records.size()));
    for (const auto& r : records) {
        PutU16(head, r.platform);
        PutU16(head, r.encoding);
        PutU16(head, r.language);
        PutU16(head, r.id);
        PutU16(head, static_cast<std::uint16_t>(r.bytes.size()));
        // Each record's offset is where its bytes begin within string storage, which grows in
        // record order.
        PutU16(head, static_cast<std::uint16_t>(strings.size()));
        strings += r.bytes;
    }
    return head + strings;
}

std::string FacePostTable(const TFontFile& font)
{
    std::string t;
    // Version 3.0 carries no glyph names, so the table is just its 32-byte header whatever glyphs
    // the subset keeps.
    PutU32(t, 0x00030000);
    const std::string_view source = font.TryTable(MakeTag("post")).value_or(std::string_view());
    if (source.size() >= 16) {
        // Copies source bytes 4 to 15 as they stand.
        t.append(source.substr(4, 12));  // italicAngle, underline position and thickness, isFixedPitch
    } else {
        // Without a usable source post table: italic angle 0, underline position -100, thickness
        // 50, not fixed pitch.
        PutU32(t, 0);
        PutU16(t, static_cast<std::uint16_t>(-100));
        PutU16(t, 50);
        PutU32(t, 0);
    }
    // The four memory-usage fields are written as zero.
    t.append(16, '\0');
    return t;
}

// ---------------------------------------------------------------------------
// Glyphs

std::vector<TGlyphNode> SplitGlyphs(std::string_view glyf, std::string_view loca,
                                    std::int16_t indexToLocFormat, std::uint16_t numGlyphs)
{
    // The long loca format stores byte offsets in 32 bits. The short format stores half the offset
    // in 16 bits.
    const bool wide = indexToLocFormat == 1;
    const std::size_t entry = wide ? 4 : 2;
    // loca needs numGlyphs + 1 entries, since glyph g spans entries g to g+1.
    NeedBytes(loca, 0, entry * (std::size_t(numGlyphs) + 1), kBadFontFormat);
    auto at = [&](std::size_t n) -> std::size_t {
        // For example, a short entry of 0x0010 means byte 32 of glyf.
        return wide ? ReadU32(loca, 4 * n) : std::size_t(ReadU16(loca, 2 * n)) * 2;
    };
    std::vector<TGlyphNode> nodes(numGlyphs);
    std::size_t start = at(0);
    for (std::size_t g = 0; g < numGlyphs; ++g) {
        const std::size_t end = at(g + 1);
        // Offsets must not decrease and must stay within glyf, or the font is refused.
        if (end < start || end > glyf.size())
            throw Error(kBadFontFormat);
        nodes[g].Length = static_cast<std::uint32_t>(end - start);
        // Each Data is a view into glyf, so glyf's bytes must outlive the returned nodes. An empty
        // glyph has Length 0.
        nodes[g].Data = glyf.substr(start, end - start);
        start = end;
    }
    return nodes;
}

bool IsCompositeGlyph(const TGlyphNode& node)
{
    // A numberOfContours of -1 (bytes FF FF) marks a composite glyph.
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
    // Component records start after numberOfContours and the four bounding-box words.
    std::size_t pos = 10;  // after the glyph header
    for (;;) {
        const std::uint16_t flags = ReadU16(glyph, pos);
        // The component's glyph index is read only so that a record cut off before it throws.
        ReadU16(glyph, pos + 2);
        // Offsets of the glyph index words let a caller read or overwrite each index in place.
        offsets.push_back(pos + 2);
        // The record holds flags, index and two arguments, which are bytes (2 in all) or words (4
        // in all). At most one transform follows, tested in this order.
        pos += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            pos += 2;
        else if (flags & kHaveXYScale)
            pos += 4;
        else if (flags & kHaveTwoByTwo)
            pos += 8;
        // A record running past the glyph's data throws.
        if (pos > glyph.size())
            throw Error(kBadFontFormat);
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
    // Seeds the walk with composites already marked used. Simple glyphs have no components to
    // follow.
    for (std::size_t g = 0; g < glyphs.size(); ++g)
        if (glyphs[g].Used && IsCompositeGlyph(glyphs[g]))
            pending.push_back(g);
    while (!pending.empty()) {
        // The view points into glyf, not into glyphs, so it stays valid after the pop.
        const std::string_view data = glyphs[pending.back()].Data;
        pending.pop_back();
        for (std::size_t off : ComponentIndexOffsets(data)) {
            const std::uint16_t c = ReadU16(data, off);
            // Indices beyond the glyph count are skipped, and so are glyphs already used, so each
            // glyph is pushed at most once.
            if (c >= glyphs.size() || glyphs[c].Used)
                continue;
            glyphs[c].Used = true;
            if (IsCompositeGlyph(glyphs[c]))
                pending.push_back(c);
        }
    }
}

}  // namespace pdf
