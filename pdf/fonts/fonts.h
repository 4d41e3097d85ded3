// Font resources: the 14 standard fonts and TrueType faces of the system in
// their 8-bit (WinAnsi) and Unicode (Type0, Identity-H) forms.
#pragma once

#include "../core/cxx20.h"

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fontlayer.h"

struct hb_font_t;

namespace pdf {

class TPDFDocument;
class TTTFData;
class TFontFile;

enum class TFontForm { Ansi, Unicode };

// How a face name is taken: only a face that is there (Exact), or any name,
// a stand-in serving for one the system lacks (Substitute).
enum class TFaceMatch { Exact, Substitute };

// Style bits of the text operations.
inline constexpr std::uint8_t fsBold = 1;
inline constexpr std::uint8_t fsItalic = 2;
inline constexpr std::uint8_t fsUnderline = 4;
inline constexpr std::uint8_t fsStrikeOut = 8;

// Outline metrics of a TrueType face at an em of 1000.
struct TOutlineMetrics {
    int ascent = 0;
    int descent = 0;
    int bboxLeft = 0, bboxBottom = 0, bboxRight = 0, bboxTop = 0;
    int italicAngle = 0;
};

class TPDFFont {
public:
    TPDFFont();
    ~TPDFFont();
    TPDFFont(const TPDFFont&) = delete;
    TPDFFont& operator=(const TPDFFont&) = delete;

    int Number = -1;  // object number; below 1 until taken
    std::string FaceName;
    std::uint8_t Style = 0;  // bits 0-1
    bool Unicode = false;
    bool Standard = false;
    std::string ResourceName;
    int StandardIndex = 0;
    bool Embed = true;
    bool MacRoman = false;
    bool Monospaced = false;
    bool Symbolic = false;  // a symbol face: codes reach glyphs through its (3,0) cmap
    int TextAscent = 0;
    TOutlineMetrics Outline;
    std::array<int, 256> Widths {};  // 8-bit TrueType form
    // 8-bit TrueType form: whether the face has a glyph for the code (its
    // WinAnsi character); the standard fonts have them all.
    std::array<bool, 256> HasCode {};
    bool InUse = false;
    TSystemFace Face;                // the file the TrueType data comes from
    bool Fallback = false;           // taken for characters another font lacks, never by name
    std::string RequestKey;          // face name asked for, upper case
    std::unique_ptr<TTTFData> Data;  // Unicode form only

    // Unicode form: the face as HarfBuzz shapes with it, made on first use
    // and kept with the font.
    hb_font_t* Shaper();

    // "Face#20Name#20Bold#20Italic": the face's name and style as a PDF
    // name, every byte outside printable ASCII #xx-escaped.
    std::string BaseName() const;

    int Ascent() const;
    int Width(std::uint8_t code) const;
    void MarkCharUsed(std::uint8_t code);
    // Unicode form: advance of a code point in 1/1000 em, and the
    // identifier that shows it (the character is recorded as used).
    int CharWidth(std::uint32_t u);
    std::uint16_t UseChar(std::uint32_t u);
    bool CodeUsed(std::uint8_t code) const { return used_[code]; }
    int FirstCode() const { return first_; }
    int LastCode() const { return last_; }

    void WriteFont(TPDFDocument& doc);

private:
    void WriteStandard(TPDFDocument& doc);
    void WriteAnsi(TPDFDocument& doc);
    void WriteUnicode(TPDFDocument& doc);
    int WriteProgram(TPDFDocument& doc, const std::string& program);
    int WriteDescriptor(TPDFDocument& doc, int programNumber, const std::string& fontName);
    std::array<bool, 256> used_ {};
    std::shared_ptr<hb_font_t> shaper_;
    int first_ = 255;
    int last_ = 0;
};

// The document's fonts in order of first request; owns them.
class TPDFFonts {
public:
    TPDFFont* FindFont(TPDFDocument& doc, const std::string& faceName, std::uint8_t style, TFontForm form);
    // A Unicode-form font of another installed face that has the code point
    // the primary font lacks: one the document already uses when it can,
    // else the face file the system chooses by coverage (another version of
    // the primary's family, then its stand-ins first), as a font resource of
    // its own. Null when no face has it.
    // Raises pdf::Error naming the character and the face when only faces
    // that cannot be embedded (bitmap-only colour emoji, CFF) have it.
    TPDFFont* FallbackFont(TPDFDocument& doc, TPDFFont* primary, std::uint32_t cp);
    // The same for a cluster of characters that must come from one face:
    // the base character's face that also has every other one, else the
    // base character's face alone.
    TPDFFont* FallbackFont(TPDFDocument& doc, TPDFFont* primary, const std::vector<std::uint32_t>& cluster);
    // The font of one face file (a face of a collection by its index),
    // checked when first asked for: raises pdf::Error when the file cannot
    // be read, is not a font, has no such face, or has outlines the writer
    // cannot embed.
    TPDFFont* FontForFile(TPDFDocument& doc, const std::string& path, int index, TFontForm form);
    // Whether a face name is the name of a standard font, of an installed
    // face the writer can embed, or of its metric-compatible stand-in. Raises
    // pdf::Error when it is not, saying whether the family is installed
    // only in a form the writer cannot embed.
    void CheckFaceName(const std::string& faceName);
    int Count() const { return static_cast<int>(items_.size()); }
    TPDFFont* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    void Clear()
    {
        items_.clear();
        refused_.clear();
        unembeddable_.clear();
    }

private:
    TPDFFont* Standard(int index);
    TPDFFont* FindTrueType(const std::string& key, std::uint8_t style, TFontForm form);
    TPDFFont* AddTrueType(TPDFDocument& doc, const TSystemFace& face, const std::string& faceName,
                          std::uint8_t style, const std::string& requestKey, TFontForm form);
    int TrueTypeCount() const;
    std::vector<std::unique_ptr<TPDFFont>> items_;
    std::set<std::uint32_t> refused_;  // characters no installed face has
    std::map<std::uint32_t, std::string> unembeddable_;  // characters only such faces have: why
    std::set<std::string> knownNames_;  // face names CheckFaceName accepted, upper case
};

// Six capital letters derived from a subset's contents, for its "ABCDEF+"
// name prefix.
std::string SubsetTag(std::string_view seed);

// The family name a face gives itself in its name table, or "".
std::string FamilyNameOf(const TFontFile& file);

// Upper case of ASCII letters only, as face names are compared.
std::string UpperAscii(const std::string& s);

}  // namespace pdf
