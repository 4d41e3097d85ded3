/*
 * Checks the standard PDF font tables against fixed expectations: names, ascents, resource names
 * and which fonts use WinAnsi, then the widths in StandardWidths, indexed by font and by byte code
 * 0 to 255. Fonts sit in blocks of four styles for Helvetica, Times and Courier, followed by
 * Symbol and ZapfDingbats, and several tests derive the family from the index. The last test reads
 * AFM metrics files when a known set is installed, compares every width the files decide, and
 * skips itself when no set is found.
 */
#include "pdf/fonts/standard_fonts.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using pdf::StandardWidths;

// Codes that code page 1252 leaves undefined; the WinAnsi fonts give them a fixed width, 600 in
// Courier and 350 elsewhere, which the AFM test matches against each font's bullet width.
constexpr int kUndefinedCodes[] = {127, 129, 141, 143, 144, 157};

// Walks every font index once, so a reordering of names, ascents or resource names fails at the
// first index that moved, and SCOPED_TRACE prints that index.
TEST(StandardFonts, NamesAscentsAndResourceNames)
{
    struct Row {
        const char* name;
        int ascent;
    };
    // Expected values in index order: regular, bold, oblique or italic and bold oblique for each
    // Latin family, then Symbol and ZapfDingbats.
    const Row rows[pdf::kStandardFontCount] = {
        {"Helvetica", 728},      {"Helvetica-Bold", 728},   {"Helvetica-Oblique", 728},
        {"Helvetica-BoldOblique", 728}, {"Times-Roman", 613}, {"Times-Bold", 633},
        {"Times-Italic", 613},   {"Times-BoldItalic", 633}, {"Courier", 693},
        {"Courier-Bold", 677},   {"Courier-Oblique", 694},  {"Courier-BoldOblique", 677},
        {"Symbol", 1000},        {"ZapfDingbats", 1000},
    };
    for (int i = 0; i < pdf::kStandardFontCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pdf::StandardFontNames[i], rows[i].name);
        EXPECT_EQ(pdf::StandardAscents[i], rows[i].ascent);
        EXPECT_EQ(pdf::StandardFontResourceName(i), "F" + std::to_string(i));
        // Only the first twelve indices, the three Latin families, report WinAnsi; Symbol at 12
        // and ZapfDingbats at 13 do not.
        EXPECT_EQ(pdf::StandardFontUsesWinAnsi(i), i < 12);
    }
    EXPECT_EQ(pdf::StandardFontResourceName(5), "F5");
    // The family constants point at the regular style, and adding 1 or 3 selects bold or bold
    // oblique inside the block of four.
    EXPECT_EQ(pdf::StandardFontNames[pdf::kTimesIndex + 1], "Times-Bold");
    EXPECT_EQ(pdf::StandardFontNames[pdf::kCourierIndex + 3], "Courier-BoldOblique");
    EXPECT_EQ(pdf::StandardFontNames[pdf::kSymbolIndex], "Symbol");
    EXPECT_EQ(pdf::StandardFontNames[pdf::kZapfDingbatsIndex], "ZapfDingbats");
}

// Fixed widths that the metrics files do not decide: code 0, the control
// codes, the euro and the codes undefined in code page 1252.
TEST(StandardFonts, FixedCodes)
{
    // By family: Helvetica, Times, Courier, then Symbol and ZapfDingbats.
    const int code0[] = {278, 250, 600, 250};
    const int euro[] = {558, 500, 600};
    for (int f = 0; f < pdf::kStandardFontCount; ++f) {
        SCOPED_TRACE(pdf::StandardFontNames[f]);
        // Picks a row of code0 and euro: f / 4 gives 0, 1 or 2 for the Latin families, and both
        // symbol fonts share row 3. For f = 9, Courier-Bold, family is 2, so code 0 and the euro
        // must both be 600.
        const int family = f < 12 ? f / 4 : 3;
        EXPECT_EQ(StandardWidths[f][0], code0[family]);
        for (int c = 1; c < 32; ++c)
            EXPECT_EQ(StandardWidths[f][c], 0) << c;
        // The euro and the undefined codes are WinAnsi positions, so only the twelve Latin fonts
        // are checked for them.
        if (f < 12) {
            EXPECT_EQ(StandardWidths[f][128], euro[family]);
            for (int c : kUndefinedCodes)
                EXPECT_EQ(StandardWidths[f][c], family == 2 ? 600 : 350) << c;
        }
    }
}

TEST(StandardFonts, CourierIsMonospaced)
{
    // The four Courier styles are consecutive from kCourierIndex; every code from 32 to 255, euro
    // and undefined codes included, must be 600.
    for (int f = pdf::kCourierIndex; f < pdf::kCourierIndex + 4; ++f)
        for (int c = 32; c < 256; ++c)
            EXPECT_EQ(StandardWidths[f][c], 600) << pdf::StandardFontNames[f] << " " << c;
}

// Widths as the published metrics of the standard fonts give them.
TEST(StandardFonts, PublishedWidths)
{
    struct Case {
        int font;
        int code;
        int width;
    };
    // Each case is font index, byte code and expected width; a width of 0 in the symbol fonts
    // marks a code their built-in encoding leaves empty.
    const Case cases[] = {
        // Helvetica
        {0, 'A', 667}, {0, 'a', 556}, {0, ' ', 278}, {0, 'W', 944}, {0, 39, 191}, {0, 96, 333},
        {0, 131, 556}, {0, 142, 611}, {0, 151, 1000}, {0, 153, 1000}, {0, 160, 278}, {0, 173, 333},
        {0, 181, 556}, {0, 198, 1000}, {0, 223, 611}, {0, 255, 500},
        {1, 39, 238}, {1, 181, 611}, {1, 255, 556}, {2, 39, 191}, {3, 39, 238},
        // Times
        {4, 'A', 722}, {4, 'a', 444}, {4, ' ', 250}, {4, 'W', 944}, {4, 39, 180}, {4, 153, 980},
        {4, 198, 889}, {5, 'A', 722}, {5, 'a', 500}, {5, ' ', 250}, {5, 'W', 1000}, {5, 39, 278},
        {5, 142, 667}, {6, 'W', 833}, {6, 151, 889}, {6, 255, 444}, {7, 'W', 889}, {7, 181, 576},
        {7, 198, 944},
        // Symbol: built-in encoding; the apple glyph is not encoded
        {12, ' ', 250}, {12, 'a', 631}, {12, 127, 0}, {12, 128, 0}, {12, 160, 750}, {12, 183, 460},
        {12, 229, 713}, {12, 240, 0}, {12, 254, 494}, {12, 255, 0},
        // ZapfDingbats
        {13, ' ', 278}, {13, 33, 974}, {13, 110, 761}, {13, 127, 0}, {13, 128, 390}, {13, 141, 334},
        {13, 142, 0}, {13, 160, 0}, {13, 161, 732}, {13, 240, 0}, {13, 254, 918}, {13, 255, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StandardWidths[c.font][c.code], c.width)
            << pdf::StandardFontNames[c.font] << " code " << c.code;
}

// Character metrics of an AFM file: code → width and glyph name → width.
struct Afm {
    // Holds every character line that has both a width and a name, encoded or not, so glyphs
    // without a code can still be found by name.
    std::map<int, int> byCode;
    std::map<std::string, int> byName;
    std::map<int, std::string> nameOfCode;
};

// Splits each character metrics line into whitespace-separated tokens: after C, WX or N the next
// token is read as the code, width or name, and any other token, such as the semicolons or
// bounding box numbers, is skipped. A later line with the same name or code overwrites an earlier
// one.
Afm ReadAfm(const std::string& path)
{
    Afm afm;
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 tests the C prefix without scanning the rest of the line.
        if (line.rfind("C ", 0) != 0)
            continue;
        int code = -1;
        int width = -1;
        std::string name;
        std::istringstream fields(line);
        std::string key;
        while (fields >> key) {
            if (key == "C")
                fields >> code;
            else if (key == "WX")
                fields >> width;
            else if (key == "N")
                fields >> name;
        }
        if (width < 0 || name.empty())
            continue;
        afm.byName[name] = width;
        if (code >= 0) {
            afm.byCode[code] = width;
            afm.nameOfCode[code] = name;
        }
    }
    return afm;
}

// One installed set of metrics: a directory and, in font-index order, the base name of each font's
// file, to which .afm is appended.
struct AfmSet {
    const char* dir;
    const char* files[pdf::kStandardFontCount];
};

// The fonts' own metrics where a package installed them: the URW base-35
// fonts, and the original metrics as shipped with a plotting library.
const AfmSet kAfmSets[] = {
    {"/usr/share/fonts/type1/urw-base35",
     {"NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
      "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
      "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
      "StandardSymbolsPS", "D050000L"}},
    {"/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts",
     {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
      "Times-Bold", "Times-Italic", "Times-BoldItalic", "Courier", "Courier-Bold", "Courier-Oblique",
      "Courier-BoldOblique", "Symbol", "ZapfDingbats"}},
};

TEST(StandardFonts, AgreeWithAfmFiles)
{
    // WinAnsi codes whose glyph is not the one the AFM files encode there.
    const std::pair<int, const char*> byName[] = {
        {39, "quotesingle"}, {96, "grave"},     {130, "quotesinglbase"}, {142, "Zcaron"},
        {149, "bullet"},     {159, "Ydieresis"}, {160, "space"},         {173, "hyphen"},
        {198, "AE"},         {215, "multiply"},  {247, "divide"},        {255, "ydieresis"},
    };
    int checkedSets = 0;
    for (const AfmSet& set : kAfmSets) {
        // Only the first file decides whether a set is present; the assert below ends the whole
        // test if a later file of that set yields no metrics.
        if (!testsupport::FileExists(std::string(set.dir) + "/" + set.files[0] + ".afm"))
            continue;
        ++checkedSets;
        for (int f = 0; f < pdf::kStandardFontCount; ++f) {
            const std::string path = std::string(set.dir) + "/" + set.files[f] + ".afm";
            SCOPED_TRACE(path);
            const Afm afm = ReadAfm(path);
            ASSERT_FALSE(afm.byName.empty());
            if (f < 12) {
                // Codes 33-126 other than the two quotes encode the same glyphs.
                for (int c = 33; c < 127; ++c) {
                    if (c != 39 && c != 96) {
                        // at throws when the file encodes nothing at c, so a missing code fails
                        // the test instead of comparing with a default.
                        EXPECT_EQ(StandardWidths[f][c], afm.byCode.at(c)) << c;
                    }
                }
                for (const auto& [code, name] : byName)
                    EXPECT_EQ(StandardWidths[f][code], afm.byName.at(name)) << name;
                for (int c : kUndefinedCodes)
                    EXPECT_EQ(StandardWidths[f][c], afm.byName.at("bullet")) << c;
            } else {
                for (int c = 32; c < 256; ++c) {
                    const auto it = afm.byCode.find(c);
                    // A code counts as encoded when the file lists it and its glyph is not the
                    // apple; any other code must have width 0.
                    const bool encoded = it != afm.byCode.end() && afm.nameOfCode.at(c) != "apple";
                    EXPECT_EQ(StandardWidths[f][c], encoded ? it->second : 0) << c;
                }
            }
        }
    }
    if (checkedSets == 0)
        GTEST_SKIP() << "no AFM files of the standard fonts on this machine";
}

}  // namespace
