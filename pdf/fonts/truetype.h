// TrueType font data: reading the tables of a font file (a .ttf, or one face
// of a .ttc collection) and the Unicode-form font data that the Type0 fonts of
// the writer are built from.
//
// Everything read from a font goes through bounds checks. Bad font data
// raises pdf::Error with one of the three texts below; nothing reads outside
// the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

// Error texts of the font reader and the subset builder.
inline constexpr const char* kNoFontData = "The font lacks a table it needs, or a table is cut short";
inline constexpr const char* kBadFontFormat = "Incorrect or unknown font format";
inline constexpr const char* kOffsetError = "Offset Error";

// A table tag as it is stored in the file: the first character in the high
// byte, so MakeTag("cmap") == 0x636D6170.
constexpr std::uint32_t MakeTag(const char (&s)[5])
{
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Font tables start on 4-byte boundaries: n rounded up to one.
inline std::size_t Round4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// Raises pdf::Error(message) unless `data` holds size bytes from offset.
void NeedBytes(std::string_view data, std::size_t offset, std::size_t size, const char* message = kBadFontFormat);

// Big-endian reads at an offset of a byte range. A read that does not lie
// wholly inside `data` raises pdf::Error(message).
std::uint8_t ReadU8(std::string_view data, std::size_t offset, const char* message = kBadFontFormat);
std::uint16_t ReadU16(std::string_view data, std::size_t offset, const char* message = kBadFontFormat);
std::int16_t ReadI16(std::string_view data, std::size_t offset, const char* message = kBadFontFormat);
std::uint32_t ReadU32(std::string_view data, std::size_t offset, const char* message = kBadFontFormat);

// Big-endian appends.
void PutU16(std::string& out, std::uint16_t v);
void PutU32(std::string& out, std::uint32_t v);
// Big-endian overwrite inside `buf`; raises pdf::Error(kBadFontFormat) when
// the two bytes are not inside it.
void SetU16(std::string& buf, std::size_t offset, std::uint16_t v);

// One entry of a face's table directory.
struct TTableRecord {
    std::uint32_t Tag = 0;
    std::uint32_t CheckSum = 0;
    std::uint32_t Offset = 0;  // from the start of the file
    std::uint32_t Length = 0;
};

// One face of a font file. The file's bytes are shared between copies and
// stay alive as long as any copy does; tables are handed out as views into
// them, without copying.
class TFontFile {
public:
    // Face `index` of a .ttf (index 0) or of a .ttc collection. Raises
    // kNoFontData when the file cannot be read and kBadFontFormat when it is
    // not a TrueType font or collection, the index is out of range, or the
    // header or table directory is cut short.
    static TFontFile FromPath(const std::string& path, std::uint32_t index = 0);
    static TFontFile FromBytes(std::string bytes, std::uint32_t index = 0);

    std::uint32_t FaceIndex() const { return index_; }
    // Number of faces in the file: 1 for a plain font file.
    std::uint32_t FaceCount() const { return faceCount_; }
    bool IsCollection() const { return collection_; }

    // The face's table directory in file order.
    const std::vector<TTableRecord>& Tables() const { return tables_; }
    const TTableRecord* FindTable(std::uint32_t tag) const;
    bool HasTable(std::uint32_t tag) const { return FindTable(tag) != nullptr; }

    // The bytes of a table. Raises kNoFontData when the face has no such
    // table or the directory places it outside the file.
    std::string_view Table(std::uint32_t tag) const;
    // As Table, but an absent table gives nothing instead of an error.
    std::optional<std::string_view> TryTable(std::uint32_t tag) const;

    // The whole font as one standalone file: the file's bytes for a plain
    // font file; for a face of a collection, a font file made of that face's
    // tables (the collection as such cannot be embedded).
    std::string WholeFont() const;

    // All bytes of the file (the whole collection for a .ttc).
    std::string_view FileBytes() const;

private:
    struct Blob;
    static TFontFile Open(std::shared_ptr<const Blob> blob, std::uint32_t index);

    std::shared_ptr<const Blob> blob_;
    std::uint32_t index_ = 0;
    std::uint32_t faceCount_ = 1;
    bool collection_ = false;
    std::uint32_t sfntVersion_ = 0;
    std::vector<TTableRecord> tables_;
};

// The sum, modulo 2^32, of the bytes read as big-endian 32-bit words, the
// last word completed with zero bytes.
std::uint32_t TableChecksum(std::string_view data);

// post.isFixedPitch of the face (false when it has no usable post table).
bool IsFixedPitch(const TFontFile& font);

// The format 4 (segment mapping) subtable of a cmap, in host byte order.
struct TCmapFormat4 {
    bool Symbol = false;  // taken from a (3,0) subtable: codes at U+F000 + byte
    std::uint16_t SegCount = 0;
    std::vector<std::uint16_t> EndCode;
    std::vector<std::uint16_t> StartCode;
    std::vector<std::int16_t> IdDelta;
    std::vector<std::uint16_t> IdRangeOffset;
    std::vector<std::uint16_t> GlyphIdArray;
};

// Chooses the cmap's (3,1) subtable, else its last (3,0) one, and parses it.
// Raises `seekError` when the chosen subtable starts beyond the end of the
// table, and kBadFontFormat when it is not a format 4 subtable, its arrays
// run past the table, or its segments cover more than 65536 codes.
TCmapFormat4 ReadCmapFormat4(std::string_view cmap, const char* seekError);

// Glyph of code `c` in segment `i`; 0 when the segment does not hold c or a
// glyph id array index falls outside the array.
std::uint16_t SegmentGlyph(const TCmapFormat4& map, std::uint16_t c, std::size_t i);

// A face's character map for lookups by code point: the Unicode subtable
// that reaches furthest (format 12 for characters beyond the BMP, else
// format 4), or a symbol face's (3,0) subtable.
class TCharMap {
public:
    TCharMap() = default;
    // Raises kBadFontFormat when the cmap has no usable Unicode or symbol
    // subtable.
    explicit TCharMap(std::string_view cmap);

    // Glyph of a code point; 0 when the face does not map it.
    std::uint16_t Glyph(std::uint32_t cp) const;
    // Glyph of a WinAnsi byte: its Unicode value, or for a symbol face the
    // code U+F000 + byte (then the byte itself).
    std::uint16_t AnsiGlyph(std::uint8_t code) const;
    bool Symbol() const { return f4_.Symbol && groups_.empty(); }
    // Every mapped code in ascending order with its glyph; stops when f
    // returns false.
    void ForEach(const std::function<bool(std::uint32_t, std::uint16_t)>& f) const;

private:
    struct Group {
        std::uint32_t start, end, glyph;
    };
    TCmapFormat4 f4_;
    std::vector<Group> groups_;  // format 12
};

// Assembles a font file from its tables: the directory sorted by tag,
// tables 4-byte aligned and zero-padded, each table's checksum, and
// head.checkSumAdjustment computed over the whole file.
std::string AssembleFont(std::vector<std::pair<std::uint32_t, std::string>> tables);

// A name table with the face's own names (family, subfamily, unique, full,
// version and PostScript names) taken from its name table, in Macintosh
// Roman and Windows Unicode records; `fallbackFamily` stands in for names the
// face does not give.
std::string FaceNameTable(const TFontFile& font, const std::string& fallbackFamily, std::uint8_t style);

// A version 3 post table (no glyph names) with the face's italic angle,
// underline and fixed pitch.
std::string FacePostTable(const TFontFile& font);

// The outline data of one glyph. Data views the font's glyf table (or a
// rewritten copy owned by whoever rewrote it).
struct TGlyphNode {
    std::uint32_t Length = 0;  // 0 for an empty or removed glyph
    std::string_view Data;
    bool Used = false;
};

// Splits glyf into one node per glyph number through loca (32-bit offsets
// when indexToLocFormat is 1, else 16-bit offsets halved). Raises
// kBadFontFormat when loca is too short for numGlyphs + 1 entries, or its
// offsets decrease or point past the end of glyf.
std::vector<TGlyphNode> SplitGlyphs(std::string_view glyf, std::string_view loca,
                                    std::int16_t indexToLocFormat, std::uint16_t numGlyphs);

// True for a glyph with outline data whose numberOfContours is -1.
bool IsCompositeGlyph(const TGlyphNode& node);

// Byte offsets, inside a composite glyph's data, of each component's glyph
// index. Raises kBadFontFormat when a component record runs past the data.
std::vector<std::size_t> ComponentIndexOffsets(std::string_view glyph);

// Marks used, transitively, the components of every used composite glyph.
// Components outside the list are ignored; loops end because each glyph is
// expanded once.
void MarkComponents(std::vector<TGlyphNode>& glyphs);

// The font data behind a Unicode-form (Type0, Identity-H) TrueType font.
// Each glyph the pages show gets a character identifier on first use, 1, 2,
// 3, ... in that order (0 is the face's .notdef), and the font program holds
// exactly those glyphs (and the components they are built from) under those
// numbers, so the identifiers are the program's glyph numbers.
class TTTFData {
public:
    // Reads cmap, hmtx, maxp, head and hhea of the face. Raises kNoFontData
    // when one of those tables is missing or too short, kBadFontFormat for an
    // unusable cmap, a face that maps no character, or bad metrics.
    TTTFData(TFontFile font, std::string FaceName, std::uint8_t Style, bool Embed);

    // Whether the face has a glyph for the code point.
    bool HasChar(std::uint32_t cp) const { return map_.Glyph(cp) != 0; }
    // Identifier that shows a code point (0, the .notdef glyph, when the
    // face lacks it); the glyph becomes used and the character its text.
    std::uint16_t UseChar(std::uint32_t cp);
    // Advance of the code point's glyph in 1/1000 em.
    int CharWidth(std::uint32_t cp) const { return GlyphWidth(map_.Glyph(cp)); }
    // Identifier of a glyph given by its number in the face, whether or not
    // a character reaches it; its text is the first character the cmap maps
    // to it, when one does. A number past the face's glyphs gives 0.
    std::uint16_t UseGlyph(std::uint16_t glyph);
    // The same, with `text` as the identifier's text when it has none yet
    // (a shaped glyph stands for its cluster's characters).
    std::uint16_t UseGlyph(std::uint16_t glyph, const std::u32string& text);
    // The text an identifier extracts as (empty when none).
    const std::u32string& TextOf(std::uint16_t id) const { return text_[id]; }
    const TFontFile& File() const { return font_; }
    int GlyphWidth(std::uint16_t glyph) const;

    // The /W array over every identifier given.
    std::string GetWidthsArray() const;
    // Appends the ToUnicode CMap text (lines end with CR) to Stream.
    void WriteToUnicodeCMap(const std::string& ResourceName, std::string& Stream) const;
    // Appends the font program, uncompressed: the used glyphs renumbered as
    // their identifiers, a valid font file. Raises kNoFontData when the face
    // lacks loca or glyf, kBadFontFormat for glyph data out of bounds.
    void WriteFontProgram(std::string& Stream) const;
    // The /CIDToGIDMap stream for a program that keeps the face's numbering
    // (a face embedded whole): two bytes per identifier.
    std::string CidToGidMap() const;
    // Source glyph of each identifier, in order.
    const std::vector<std::uint16_t>& Glyphs() const { return glyphOf_; }

    const std::string& FaceName() const { return faceName_; }
    std::uint8_t Style() const { return style_; }
    bool Embed() const { return embed_; }
    bool FixedPitch() const { return fixedPitch_; }
    std::uint16_t UnitsPerEm() const;
    std::int16_t IndexToLocFormat() const;
    std::uint16_t NumberOfHMetrics() const;
    std::uint16_t NumGlyphs() const;
    const TCharMap& CharMap() const { return map_; }

private:
    void LoadMetrics();
    std::uint16_t Assign(std::uint16_t glyph);

    TFontFile font_;
    std::string faceName_;
    std::uint8_t style_ = 0;
    bool embed_ = false;
    bool fixedPitch_ = false;
    // Whole tables, in file byte order, viewed in the font's bytes.
    std::string_view hmtx_, head_, hhea_, maxp_;
    TCharMap map_;
    std::vector<std::uint16_t> glyphOf_;   // identifier -> source glyph
    std::vector<std::uint16_t> idOf_;      // source glyph -> identifier (0: none yet)
    std::vector<std::u32string> text_;     // identifier -> its text
    std::vector<std::pair<std::uint32_t, std::uint16_t>> chars_;  // code point -> identifier, as used
    std::vector<std::uint32_t> reverse_;   // source glyph -> first code point; built on demand
};

}  // namespace pdf
