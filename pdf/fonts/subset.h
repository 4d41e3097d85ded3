// Font programs for the 8-bit (WinAnsi) TrueType fonts: the face cut down to
// the characters a document used, renumbered from glyph 3, with a new cmap
// (Macintosh format 0 over the 8-bit codes, Windows format 4 over their
// Unicode values, or over U+F000 + code for a symbol face) and the face's
// own names, as a valid font file (aligned, padded, checksummed).
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "truetype.h"

namespace pdf {

// One kept glyph as the new cmap sees it.
struct TSubsetGlyph {
    std::uint16_t AnsiCode = 0;  // WinAnsi code of its character, 0 when none
    std::uint16_t Unicode = 0;   // 0 when AnsiCode is 0
    std::uint16_t SourceGlyph = 0;
    std::uint16_t NewGlyph = 0;
};

// One segment of the new format 4 subtable.
struct TSubsetSegment {
    std::uint16_t StartCode = 0;
    std::uint16_t EndCode = 0;
    std::uint16_t Delta = 0;  // modulo 65536
};

// Builds one subset font program. Lives for one MakeFontSubset call.
class TAnsiFontSubset {
public:
    TAnsiFontSubset(TFontFile font, std::string FaceName, std::uint8_t Style);

    // Appends the font program for Codes (Unicode values of the used 8-bit
    // codes, ascending) to Stream, uncompressed; nothing for no codes. The
    // face Marlett is written whole. Raises kNoFontData when a needed table
    // is missing, kOffsetError when the cmap subtable lies beyond its table,
    // kBadFontFormat for other unusable font data; Stream is untouched then.
    void Make(std::span<const std::uint16_t> Codes, std::string& Stream);

private:
    void LoadFont();
    bool HasChar(std::uint16_t c) const;
    void MarkChar(std::uint16_t c);
    std::uint16_t CharForGlyph(std::uint16_t g);
    void RenumberGlyphs();
    void WriteSubset(std::string& out);
    void GlyphMetrics(std::uint16_t g, std::uint16_t& advance, std::uint16_t& lsb) const;

    TFontFile font_;
    std::string faceName_;
    std::uint8_t style_ = 0;
    bool hasCvt_ = false, hasFpgm_ = false, hasPrep_ = false;
    bool postFixedPitch_ = false;
    std::string_view head_, hhea_, maxp_;  // the first 54, 36 and 32 bytes
    std::string_view hmtx_, cvt_, fpgm_, prep_, loca_, name_, glyf_;
    std::int16_t indexToLocFormat_ = 0;
    std::uint16_t numberOfHMetrics_ = 0;
    std::uint16_t numGlyphs_ = 0;
    TCmapFormat4 cmap4_;
    std::vector<TGlyphNode> glyphs_;
    std::deque<std::string> rewritten_;  // composites with renumbered components
    std::vector<std::uint16_t> newNumber_;
    std::uint32_t keptCount_ = 0;
    std::vector<std::uint32_t> firstCode_;  // CharForGlyph answers, built on first use
};

// Creates a TAnsiFontSubset for the face, makes the program into Stream and
// frees it.
void MakeFontSubset(const TFontFile& font, const std::string& FaceName, std::uint8_t Style,
                    std::string& Stream, std::span<const std::uint16_t> Codes);

}  // namespace pdf
