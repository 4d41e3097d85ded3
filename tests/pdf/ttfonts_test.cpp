// TrueType faces of the system in documents: resolution, the two forms,
// embedded subsets checked by fontTools and poppler.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/document.h"
#include "pdf/fontlayer.h"
#include "pdf/page.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

bool HaveFace(const char* family)
{
    return !ListTrueTypeFaces(family).empty();
}



class TrueTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveFace("Liberation Sans"))
            GTEST_SKIP() << "Liberation fonts are not installed";
        doc.SetFileName(dir.file("tt.pdf"));
    }
    std::string Finish()
    {
        doc.FinishDocument();
        return ReadFile(dir.file("tt.pdf"));
    }
    TempDir dir;
    TPDFDocument doc;
};

}  // namespace

TEST_F(TrueTypeTest, FacesResolveToWhatTheSystemHas)
{
    struct Case {
        const char* asked;
        std::uint8_t style;
        bool found;
        const char* face;
        std::uint8_t resolved;
    };
    const Case cases[] = {
        {"Liberation Sans", fsBold, true, "Liberation Sans", fsBold},
        {"liberation serif", fsBold | fsItalic, true, "Liberation Serif", fsBold | fsItalic},
        {"Arial", fsItalic, true, "Liberation Sans", fsItalic},
        {"Courier New", 0, true, "Liberation Mono", 0},
        {"No Such Face At All", 0, false, "", 0},
    };
    for (const auto& c : cases) {
        std::string face = c.asked;
        std::uint8_t style = c.style;
        EXPECT_EQ(ResolveFace(face, style), c.found) << c.asked;
        if (c.found) {
            EXPECT_EQ(face, c.face);
            EXPECT_EQ(style, c.resolved) << c.asked;
        }
    }
    if (HaveFace("WenQuanYi Zen Hei")) {
        // Only a regular face exists: bold and italic requests are served by it.
        std::string face = "\xE5\xAE\x8B\xE4\xBD\x93";  // 宋体, through its stand-in
        std::uint8_t style = fsBold | fsItalic;
        EXPECT_TRUE(ResolveFace(face, style));
        EXPECT_EQ(style, 0);
        EXPECT_FALSE(FaceForCharset(134).empty());
        EXPECT_TRUE(FaceSupportsCharset("WenQuanYi Zen Hei", 134));
    }
    EXPECT_FALSE(FaceSupportsCharset("", 0));
}

TEST_F(TrueTypeTest, ResourceNamesAndFallBacks)
{
    doc.StartDocument();
    TPDFFonts& fonts = doc.Fonts();
    TPDFFont* helv = fonts.FindFont(doc, "Helvetica", 0, TFontForm::Ansi);
    TPDFFont* sans = fonts.FindFont(doc, "Liberation Sans", 0, TFontForm::Ansi);
    TPDFFont* sansWide = fonts.FindFont(doc, "Liberation Sans", 0, TFontForm::Unicode);
    EXPECT_EQ(helv->ResourceName, "F0");
    EXPECT_EQ(sans->ResourceName, "TT1");
    EXPECT_EQ(sansWide->ResourceName, "TT2");
    // Asked again, by another spelling of the same face or its stand-in name.
    EXPECT_EQ(fonts.FindFont(doc, "LIBERATION SANS", fsUnderline, TFontForm::Ansi), sans);
    TPDFFont* arial = fonts.FindFont(doc, "Arial", 0, TFontForm::Ansi);
    EXPECT_EQ(fonts.FindFont(doc, "Arial", 0, TFontForm::Ansi), arial);
    EXPECT_EQ(arial->FaceName, "Liberation Sans");
    // Missing faces: Helvetica for 8-bit text, Arial (its stand-in) for Unicode.
    EXPECT_EQ(fonts.FindFont(doc, "No Such Face", fsBold, TFontForm::Ansi)->ResourceName, "F1");
    TPDFFont* wide = fonts.FindFont(doc, "No Such Face", 0, TFontForm::Unicode);
    EXPECT_TRUE(wide->Unicode);
    EXPECT_EQ(wide->FaceName, "Liberation Sans");
    TPDFFont* mono = fonts.FindFont(doc, "Courier New", fsBold, TFontForm::Ansi);
    EXPECT_EQ(mono->BaseName(), "Liberation#20Mono#20Bold");
    EXPECT_TRUE(mono->Monospaced);
    EXPECT_EQ(mono->Width('i'), mono->Width('W'));
    // Metrics at an em of 1000: Liberation Sans is metric-compatible with Arial.
    EXPECT_EQ(sans->Width('A'), 667);
    EXPECT_EQ(sans->Width(' '), 278);
    EXPECT_EQ(sans->Ascent(), 905);
    doc.Abort();
}

TEST_F(TrueTypeTest, EightBitFontWidthsAndSubset)
{
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Liberation Sans", 0, 20, 0);
    page->DrawText(50, 50, 0, "aA");
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("/Subtype /TrueType\r\n/BaseFont /Liberation#20Sans\r\n/FirstChar 65\r\n/LastChar 97\r\n"
                         "/Encoding /WinAnsiEncoding"),
              std::string::npos);
    // 33 entries, a line break after the entries of 80 and 96.
    EXPECT_NE(bytes.find("/Widths [667 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n556 ]"),
              std::string::npos);
    EXPECT_NE(bytes.find("/FontFile2 "), std::string::npos);
    EXPECT_NE(bytes.find("/Filter /FlateDecode /Length "), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto fonts = testsupport::Run({"pdffonts", dir.file("tt.pdf")});
    EXPECT_NE(fonts.output.find("Liberation Sans"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("TrueType          WinAnsi          yes"), std::string::npos) << fonts.output;
    auto text = testsupport::Run({"pdftotext", dir.file("tt.pdf"), "-"});
    EXPECT_NE(text.output.find("aA"), std::string::npos);
}

TEST_F(TrueTypeTest, NonEmbeddedFacesHaveNoProgram)
{
    doc.NonEmbeddedFont().push_back("liberation serif");
    doc.StartDocument();
    doc.CurrentPage()->SelectFont("Liberation Serif", 0, 12, 0);
    doc.CurrentPage()->DrawText(50, 50, 0, "plain");
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("/FontName /Liberation#20Serif"), std::string::npos);
    EXPECT_EQ(bytes.find("/FontFile2"), std::string::npos);
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("tt.pdf")).ok);
}

TEST_F(TrueTypeTest, ChineseAndLatinTextReadBack)
{
    if (!HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "no CJK face";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    // Code page 936 bytes: two Chinese characters and a Latin A.
    page->SelectFont("WenQuanYi Zen Hei", 0, 24, 134);
    page->DrawText(50, 50, 0, "\xD6\xD0\xCE\xC4" "A");
    const std::string c = page->Content();
    EXPECT_TRUE(std::regex_search(c, std::regex("/TT2 1 Tf\r\n<[0-9A-F]{8}> Tj\r\n/TT1 1 Tf\r\n\\(A\\) Tj")) ||
                std::regex_search(c, std::regex("/TT1 1 Tf\r\n<[0-9A-F]{8}> Tj\r\n/TT2 1 Tf\r\n\\(A\\) Tj")))
        << c;
    // UTF-16 text, a character from beyond WinAnsi and U+00FF through the 8-bit form.
    std::u16string wide = u"\u4F60\u597D \u00FF";
    page->SelectFont("WenQuanYi Zen Hei", 0, 24, 0);
    page->DrawWideText(50, 120, 0, wide);
    EXPECT_NE(page->Content().find("( \xFF) Tj"), std::string::npos) << page->Content();
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("/Subtype /Type0"), std::string::npos);
    EXPECT_NE(bytes.find("/Encoding /Identity-H"), std::string::npos);
    EXPECT_NE(bytes.find("/CIDSystemInfo <</Ordering(Identity)/Registry(Adobe)/Supplement 0>>"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto text = testsupport::Run({"pdftotext", "-enc", "UTF-8", dir.file("tt.pdf"), "-"});
    EXPECT_NE(text.output.find("\xE4\xB8\xAD\xE6\x96\x87" "A"), std::string::npos) << text.output;  // 中文A
    EXPECT_NE(text.output.find("\xE4\xBD\xA0\xE5\xA5\xBD"), std::string::npos) << text.output;     // 你好
}

TEST_F(TrueTypeTest, EmbeddedProgramsKeepTheSourceOutlines)
{
    const std::string python = PythonWithFontTools();
    if (python.empty() || !HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "fontTools or the CJK face is missing";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Liberation Sans", fsBold, 20, 0);
    page->DrawText(50, 50, 0, "Quick \xE9\xE8\xFC");  // accented letters are composite glyphs
    page->SelectFont("WenQuanYi Zen Hei", 0, 20, 0);
    std::u16string wide = u"\u4E2D\u6587\u5B57";
    page->DrawWideText(50, 100, 0, wide);
    Finish();
    // Every embedded program loads in fontTools, and each used character's
    // outline equals the one in the face the system has.
    const std::string script = R"PY(
import sys, subprocess, io, re
from fontTools.ttLib import TTFont
pdf = sys.argv[1]
sources = {'Liberation#20Sans#20Bold': (sys.argv[2], 0, 'Quick \u00e9\u00e8\u00fc'),
           'WenQuanYi#20Zen#20Hei': (sys.argv[3], int(sys.argv[4]), '\u4e2d\u6587\u5b57')}
raw = open(pdf, 'rb').read()
checked = 0
for m in re.finditer(rb'/FontFile2 (\d+) 0 R', raw):
    num = int(m.group(1))
    head = raw.rfind(b'/FontName /', 0, m.start())
    name = raw[head + 11: raw.index(b'\r\n', head)].decode()
    data = subprocess.run(['qpdf', '--show-object=%d' % num, '--filtered-stream-data', pdf],
                          capture_output=True, check=True).stdout
    sub = TTFont(io.BytesIO(data))
    for tag in sub.keys():
        sub[tag]
    path, index, text = sources[name]
    src = TTFont(path, fontNumber=index)
    scmap = src.getBestCmap()
    subcmap = sub.getBestCmap() or {}
    for ch in text:
        if ch == ' ':
            continue
        g = scmap[ord(ch)]
        sg = subcmap.get(ord(ch), g)  # Unicode programs keep the numbering
        a = src['glyf'][g]; b = sub['glyf'][sg]
        a.expand(src['glyf']); b.expand(sub['glyf'])
        ca, _, fa = a.getCoordinates(src['glyf'])
        cb, _, fb = b.getCoordinates(sub['glyf'])
        if list(ca) != list(cb):
            print('outline differs', name, ch); sys.exit(1)
        checked += 1
print('checked', checked)
)PY";
    const std::string scriptPath = dir.file("check.py");
    testsupport::WriteFile(scriptPath, script);
    const TSystemFace sans = LocateFace("Liberation Sans", fsBold);
    const TSystemFace cjk = LocateFace("WenQuanYi Zen Hei", 0);
    auto r = testsupport::Run({python, scriptPath, dir.file("tt.pdf"), sans.file, cjk.file, std::to_string(cjk.index)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("checked 11"), std::string::npos) << r.output;
}

TEST_F(TrueTypeTest, GlyphsAndSpacedUnicodeText)
{
    if (!HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "no CJK face";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("WenQuanYi Zen Hei", 0, 10, 0);
    page->DrawGlyphs(50, 50, 0, {10, 11, 12}, {});
    EXPECT_NE(page->Content().find("<000A000B000C> Tj"), std::string::npos) << page->Content();
    std::u16string wide = u"AB\u4E2D";
    page->DrawWideTextSpaced(50, 100, 0, wide, {20, 20, 20});
    // Each advance is far from the natural width: every character is its own
    // group, moved by Td; the Chinese one goes by glyph index.
    EXPECT_EQ(CountOf(page->Content(), " 0 Td"), 2) << page->Content();
    EXPECT_TRUE(std::regex_search(page->Content(), std::regex("\\(B\\) Tj\r\n2 0 Td\r\n/TT\\d 1 Tf\r\n<[0-9A-F]{4}> Tj")))
        << page->Content();
    Finish();
    auto verdict = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}
