// The system's TrueType faces, found through fontconfig and read from their
// files: which faces exist, in which styles, and their metrics at an em of
// 1000 units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdf {

class TPDFFont;

// One TrueType face of the system: a file and the index of the face in it
// (0 unless the file is a collection). Faces are told apart by file and
// index, never by family name: two versions of a family may be installed.
struct TSystemFace {
    std::string family;  // the face name as the system writes it
    std::string file;
    int index = 0;
    bool bold = false;
    bool italic = false;
    int weight = 80;     // fontconfig's scale: 80 regular, 200 bold
    bool normalWidth = true;
};

// TrueType faces of a family in fontconfig's order of preference (the newest
// version of a face first), or of its metric-compatible stand-in (Arial is
// served by Liberation Sans, Times New Roman by Liberation Serif, Courier New
// by Liberation Mono, SimSun by a CJK face); fontconfig's last-resort default
// never counts.
std::vector<TSystemFace> ListTrueTypeFaces(const std::string& faceName);

// Whether the system has the face as TrueType; on success the face name
// becomes the system's form of it, the style (bits 0-1) the nearest one
// available, and *face (when given) the file that serves them.
bool ResolveFace(std::string& faceName, std::uint8_t& style, TSystemFace* face = nullptr);

// The face file for a resolved face name and style, or an empty face.
TSystemFace LocateFace(const std::string& faceName, std::uint8_t style);

// The first TrueType face supporting a Windows character set (1: the
// system's default), or "".
std::string FaceForCharset(int charset);

// The installed TrueType face file that fontconfig ranks first for a code
// point, given the family and style asked for (so another version of the
// same family, then its metric-compatible stand-ins come first); an empty
// face (no file) when no TrueType face has the character. Faces the writer
// cannot embed (bitmap-only, CFF outlines) are never chosen. When `also` is
// given the face must have those code points too.
TSystemFace FaceForChar(std::uint32_t cp, const std::string& family, std::uint8_t style,
                        const std::vector<std::uint32_t>& also = {});

// Whether the writer can embed face `index` of a font file: TrueType
// outlines (glyf and loca), a usable character map and metrics. When it
// cannot, *why (when given) says why in a few words ("bitmap-only", "CFF
// outlines", "not a font file"). Answers are kept per file and index.
bool EmbeddableFace(const std::string& file, int index, std::string* why = nullptr);

// The first installed face of any format that has the code point, whether
// or not it can be embedded: for naming it when the character is refused.
TSystemFace AnyFaceForChar(std::uint32_t cp);

// Whether fontconfig lists a face of that family in any format.
bool FamilyInstalled(const std::string& family);

// Whether the first face listed for the name and character set is TrueType.
bool FaceSupportsCharset(const std::string& faceName, int charset);

// Ascent, fixed pitch, outline metrics and the 8-bit widths of a face file,
// at an em of 1000, into the font.
void LoadFontMetrics(TPDFFont& font, const TSystemFace& face);

}  // namespace pdf
