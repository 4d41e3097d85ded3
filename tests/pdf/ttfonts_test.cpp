// TrueType faces of the system in documents: resolution, the two forms,
// embedded subsets checked by fontTools and poppler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>

#include <fontconfig/fontconfig.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/fontlayer.h"
#include "support/fontbuild.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// True when ListTrueTypeFaces returns at least one face for the family. Tests use it to skip,
// rather than fail, on systems without a font.
bool HaveFace(const char* family)
{
    return !ListTrueTypeFaces(family).empty();
}

// Faces made at test time from Liberation Sans and Liberation Mono with
// fontTools and given to fontconfig for this process:
// - "Zandrel Weights": ExtraLight, Book, Bold, Black and Italic files, named
//   so that path order puts the wrong ones first;
// - "Zandrel Mono Null": a fixed-pitch face whose U+0000 has no advance;
// - "Zandrel Symbol": a symbol face, its letters at U+F000 + code in a (3,0) cmap;
// - "Zandrel Split": version 9 without Hebrew, version 1 with it (made only
//   when the Liberation Sans found has Hebrew).
const char* kMakeFacesScript = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4
sans, mono, out = sys.argv[1], sys.argv[2], sys.argv[3]
def named(f, family, style):
    name = f['name']
    name.names = [n for n in name.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17)]
    for pid, eid, lid in ((3, 1, 0x409), (1, 0, 0)):
        name.setName(family, 1, pid, eid, lid)
        name.setName(style, 2, pid, eid, lid)
        name.setName(family + ' ' + style, 4, pid, eid, lid)
        name.setName(family + ' ' + style, 3, pid, eid, lid)
        name.setName((family + '-' + style).replace(' ', ''), 6, pid, eid, lid)
for file, style, weight, italic in (('a-black.ttf', 'Black', 900, False), ('b-extralight.ttf', 'ExtraLight', 200, False),
                                    ('c-bold.ttf', 'Bold', 700, False), ('d-book.ttf', 'Book', 400, False),
                                    ('e-italic.ttf', 'Italic', 400, True)):
    f = TTFont(sans)
    named(f, 'Zandrel Weights', style)
    f['OS/2'].usWeightClass = weight
    f['OS/2'].fsSelection = (1 if italic else 0) | (0x20 if weight == 700 else 0) | (0x40 if style == 'Book' else 0)
    f['head'].macStyle = (1 if weight >= 700 else 0) | (2 if italic else 0)
    f['post'].italicAngle = -12 if italic else 0
    f.save(out + '/' + file)
f = TTFont(mono)
named(f, 'Zandrel Mono Null', 'Regular')
order = f.getGlyphOrder()
f['hmtx'][order[1]] = (0, 0)
for t in f['cmap'].tables:
    if t.isUnicode():
        t.cmap[0] = order[1]
f.save(out + '/mono-null.ttf')
f = TTFont(sans)
named(f, 'Zandrel Symbol', 'Regular')
best = f.getBestCmap()
sub = cmap_format_4(4)
sub.platformID, sub.platEncID, sub.language = 3, 0, 0
sub.cmap = {0xF000 + c: best[c] for c in range(32, 127) if c in best}
f['cmap'].tables = [sub]
f['OS/2'].ulCodePageRange1 = 1 << 31
f.save(out + '/symbol.ttf')
# Two versions of one family: the newer one without Hebrew, named so that
# path order would put the older one first.
if 0x5D0 in TTFont(sans).getBestCmap():
    for file, revision, hebrew in (('split-a-old.ttf', 1.0, True), ('split-b-new.ttf', 9.0, False)):
        f = TTFont(sans)
        named(f, 'Zandrel Split', 'Regular')
        f['head'].fontRevision = revision
        if not hebrew:
            for t in f['cmap'].tables:
                for c in [c for c in t.cmap if 0x590 <= c <= 0x5FF]:
                    del t.cmap[c]
        f.save(out + '/' + file)
)PY";

// Makes the faces once and adds them to fontconfig's set for this process.
bool MakeTestFaces()
{
    // The static lambda runs once per process, so every later call returns the first result, even
    // a false one. The script builds every test face in a single run.
    static const bool made = [] {
        const std::string py = PythonWithFontTools();
        const TSystemFace sans = LocateFace("Liberation Sans", 0);
        const TSystemFace mono = LocateFace("Liberation Mono", 0);
        // Without a Python that has fontTools, or without either Liberation source file, the faces
        // cannot be built. Returning false lets callers skip.
        if (py.empty() || sans.file.empty() || mono.file.empty())
            return false;
        // The directory is static so the generated files stay on disk for the whole process, after
        // the lambda returns. The faces added to fontconfig refer to these paths, and later tests
        // open them.
        static TempDir dir;
        testsupport::WriteFile(dir.file("make.py"), kMakeFacesScript);
        // Arguments follow the script's sys.argv order: sans source, mono source, then output
        // directory.
        auto r = testsupport::Run({py, dir.file("make.py"), sans.file, mono.file, dir.path()});
        // The tools were present, so a failing script is a real failure and is reported with its
        // output, not skipped.
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.output;
            return false;
        }
        // A null config adds the directory to fontconfig's current configuration. This is what
        // lets LocateFace and ListTrueTypeFaces find the Zandrel families afterwards.
        return FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.path().c_str())) == FcTrue;
    }();
    return made;
}

// Advances (1/1000 em, rounded) of the glyphs a face's cmap gives the
// WinAnsi codes 32-255, as fontTools reads them; "code width" lines.
const char* kWidthsScript = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]))
cmap = f.getBestCmap()
upem = f['head'].unitsPerEm
for c in range(32, 256):
    try:
        u = ord(bytes([c]).decode('cp1252'))
    except UnicodeDecodeError:
        u = c
    g = cmap.get(u, '.notdef')
    print(c, int(f['hmtx'][g][0] * 1000 / upem + 0.5))
)PY";



// Every test in this fixture is skipped when Liberation Sans is missing. Each test writes its
// document to tt.pdf inside its own temporary directory.
class TrueTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveFace("Liberation Sans"))
            GTEST_SKIP() << "Liberation fonts are not installed";
        // The file name must be set before the test calls StartDocument, so that FinishDocument
        // knows where to write.
        doc.SetFileName(dir.file("tt.pdf"));
    }
    // Finishes the document and returns the raw file bytes, so tests can search literal PDF syntax
    // such as "/FontFile2 " with its CRLF line ends.
    std::string Finish()
    {
        doc.FinishDocument();
        return ReadFile(dir.file("tt.pdf"));
    }
    // Declared before doc, so members are destroyed in reverse order: the document goes before its
    // directory is removed.
    TempDir dir;
    TPDFDocument doc;
};

}  // namespace

TEST_F(TrueTypeTest, FacesResolveToWhatTheSystemHas)
{
    // ResolveFace rewrites both the name and the style in place. The case lists the request,
    // whether it should succeed, and the expected face and style after resolution.
    struct Case {
        const char* asked;
        std::uint8_t style;
        bool found;
        const char* face;
        std::uint8_t resolved;
    };
    // The cases cover a lower-case spelling, names that map to metric-compatible Liberation faces,
    // and an unknown name that must report false.
    const Case cases[] = {
        {"Liberation Sans", fsBold, true, "Liberation Sans", fsBold},
        {"liberation serif", fsBold | fsItalic, true, "Liberation Serif", fsBold | fsItalic},
        {"Arial", fsItalic, true, "Liberation Sans", fsItalic},
        {"Courier New", 0, true, "Liberation Mono", 0},
        {"No Such Face At All", 0, false, "", 0},
    };
    // Copies are taken because ResolveFace overwrites its arguments.
    for (const auto& c : cases) {
        std::string face = c.asked;
        std::uint8_t style = c.style;
        EXPECT_EQ(ResolveFace(face, style), c.found) << c.asked;
        // On failure the rewritten name and style are not checked at all.
        if (c.found) {
            EXPECT_EQ(face, c.face);
            EXPECT_EQ(style, c.resolved) << c.asked;
        }
    }
    // The request asks for bold italic, but the face that serves it has only a regular style. The
    // resolved style drops to 0 rather than claiming bold or italic.
    if (HaveFace("WenQuanYi Zen Hei")) {
        // Only a regular face exists: bold and italic requests are served by it.
        std::string face = "\xE5\xAE\x8B\xE4\xBD\x93";  // 宋体, through its stand-in
        std::uint8_t style = fsBold | fsItalic;
        EXPECT_TRUE(ResolveFace(face, style));
        EXPECT_EQ(style, 0);
        // Charset 134 is the one this file pairs with code page 936 text below. It must map to
        // some face, and WenQuanYi Zen Hei must report support for it.
        EXPECT_FALSE(FaceForCharset(134).empty());
        EXPECT_TRUE(FaceSupportsCharset("WenQuanYi Zen Hei", 134));
    }
    // An empty family name never supports a charset, not even charset 0.
    EXPECT_FALSE(FaceSupportsCharset("", 0));
}

// An 8-bit and a Unicode request for the same face give two separate fonts with their own
// resources: here TT1 and TT2. Helvetica takes the F prefix instead.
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
    // A repeated request returns the cached object. FaceName reports the resolved face, not the
    // name asked for.
    EXPECT_EQ(fonts.FindFont(doc, "Arial", 0, TFontForm::Ansi), arial);
    EXPECT_EQ(arial->FaceName, "Liberation Sans");
    // Missing faces: Helvetica for 8-bit text, Arial (its stand-in) for Unicode.
    EXPECT_EQ(fonts.FindFont(doc, "No Such Face", fsBold, TFontForm::Ansi)->ResourceName, "F1");
    // For Unicode text the same unknown face instead becomes a Unicode TrueType font on Liberation
    // Sans.
    TPDFFont* wide = fonts.FindFont(doc, "No Such Face", 0, TFontForm::Unicode);
    EXPECT_TRUE(wide->Unicode);
    EXPECT_EQ(wide->FaceName, "Liberation Sans");
    TPDFFont* mono = fonts.FindFont(doc, "Courier New", fsBold, TFontForm::Ansi);
    // Spaces in the base name are written as #20, the PDF name escape for byte 0x20. The bold
    // request shows up as the Bold suffix.
    EXPECT_EQ(mono->BaseName(), "Liberation#20Mono#20Bold");
    EXPECT_TRUE(mono->Monospaced);
    // A monospaced face gives a narrow and a wide letter the same advance.
    EXPECT_EQ(mono->Width('i'), mono->Width('W'));
    // Metrics at an em of 1000: Liberation Sans is metric-compatible with Arial.
    EXPECT_EQ(sans->Width('A'), 667);
    EXPECT_EQ(sans->Width(' '), 278);
    EXPECT_EQ(sans->Ascent(), 905);
    // Nothing is checked in a written file, so the document is ended with Abort instead of Finish.
    doc.Abort();
}

TEST_F(TrueTypeTest, EightBitFontWidthsAndSubset)
{
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    // Arguments are face, style, size and charset. Charset 0 gives the 8-bit WinAnsi form.
    page->SelectFont("Liberation Sans", 0, 20, 0);
    page->DrawText(50, 50, 0, "aA");
    std::string bytes = Finish();
    // A subset: its name carries a tag of six capitals.
    EXPECT_TRUE(std::regex_search(bytes, std::regex("/Subtype /TrueType\r\n/BaseFont /[A-Z]{6}\\+Liberation#20Sans\r\n"
                                                    "/FirstChar 65\r\n/LastChar 97\r\n/Encoding /WinAnsiEncoding")));
    // 33 entries, a line break after the entries of 80 and 96.
    EXPECT_NE(bytes.find("/Widths [667 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n556 ]"),
              std::string::npos);
    // FontFile2 means a TrueType program is embedded, and its stream is Flate-compressed.
    EXPECT_NE(bytes.find("/FontFile2 "), std::string::npos);
    EXPECT_NE(bytes.find("/Filter /FlateDecode /Length "), std::string::npos);
    // qpdf checks the file structure. pdffonts must list the face as TrueType with WinAnsi
    // encoding and "yes" in its embedded column.
    auto verdict = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    auto fonts = testsupport::Run({"pdffonts", dir.file("tt.pdf")});
    EXPECT_NE(fonts.output.find("Liberation Sans"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("TrueType          WinAnsi          yes"), std::string::npos) << fonts.output;
    // The "-" output argument makes pdftotext write to stdout, where the drawn text must read
    // back.
    auto text = testsupport::Run({"pdftotext", dir.file("tt.pdf"), "-"});
    EXPECT_NE(text.output.find("aA"), std::string::npos);
}

TEST_F(TrueTypeTest, NonEmbeddedFacesHaveNoProgram)
{
    // The entry is lower case while the selection is capitalised. The match is therefore
    // case-insensitive, and the face is written without a program.
    doc.NonEmbeddedFont().push_back("liberation serif");
    doc.StartDocument();
    doc.CurrentPage()->SelectFont("Liberation Serif", 0, 12, 0);
    doc.CurrentPage()->DrawText(50, 50, 0, "plain");
    std::string bytes = Finish();
    // The FontName has no six-letter tag, because only subsets carry one. No FontFile2 key appears
    // at all.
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
    // The two Chinese characters go to a Type0 font as two 2-byte identifiers, which is 8 hex
    // digits. "A" stays in the 8-bit font. The two resource numbers may come in either order, so
    // both orders are accepted.
    EXPECT_TRUE(std::regex_search(c, std::regex("/TT2 1 Tf\r\n<[0-9A-F]{8}> Tj\r\n/TT1 1 Tf\r\n\\(A\\) Tj")) ||
                std::regex_search(c, std::regex("/TT1 1 Tf\r\n<[0-9A-F]{8}> Tj\r\n/TT2 1 Tf\r\n\\(A\\) Tj")))
        << c;
    // UTF-16 text, a character from beyond WinAnsi and U+00FF through the 8-bit form.
    std::u16string wide = u"\u4F60\u597D \u00FF";
    // Charset 0 again. The wide string is split so that the space and U+00FF, both in WinAnsi, go
    // out as an 8-bit literal string.
    page->SelectFont("WenQuanYi Zen Hei", 0, 24, 0);
    page->DrawWideText(50, 120, 0, wide);
    EXPECT_NE(page->Content().find("( \xFF) Tj"), std::string::npos) << page->Content();
    std::string bytes = Finish();
    // The Unicode form is a Type0 font using Identity-H, with the Adobe/Identity/0 system info.
    EXPECT_NE(bytes.find("/Subtype /Type0"), std::string::npos);
    EXPECT_NE(bytes.find("/Encoding /Identity-H"), std::string::npos);
    EXPECT_NE(bytes.find("/CIDSystemInfo <</Ordering(Identity)/Registry(Adobe)/Supplement 0>>"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // "-enc UTF-8" makes the output comparable with the UTF-8 byte strings below.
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
    // In WinAnsi the three high bytes are accented letters. These are composite glyphs, so the
    // subset must also carry their component glyphs for the outlines to match.
    page->DrawText(50, 50, 0, "Quick \xE9\xE8\xFC");  // accented letters are composite glyphs
    page->SelectFont("WenQuanYi Zen Hei", 0, 20, 0);
    std::u16string wide = u"\u4E2D\u6587\u5B57";
    page->DrawWideText(50, 100, 0, wide);
    // The returned bytes are not needed here, because the script reads the PDF from disk.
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
    assert re.match(r'^[A-Z]{6}\+', name), name
    name = name[7:]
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
        sg = subcmap[ord(ch)]
        a = src['glyf'][g]; b = sub['glyf'][sg]
        a.expand(src['glyf']); b.expand(sub['glyf'])
        ca, _, fa = a.getCoordinates(src['glyf'])
        cb, _, fb = b.getCoordinates(sub['glyf'])
        if list(ca) != list(cb):
            print('outline differs', name, ch); sys.exit(1)
        checked += 1
print('checked', checked)
)PY";
    // The script finds each FontFile2 reference and takes the nearest FontName before it. It
    // strips the seven-character "ABCDEF+" tag, extracts the decompressed program with qpdf, and
    // loads every table. It then compares each used character's expanded glyph coordinates with
    // those in the system face.
    const std::string scriptPath = dir.file("check.py");
    testsupport::WriteFile(scriptPath, script);
    const TSystemFace sans = LocateFace("Liberation Sans", fsBold);
    const TSystemFace cjk = LocateFace("WenQuanYi Zen Hei", 0);
    // The CJK face may sit in a collection, so its index is passed along with the file path.
    auto r = testsupport::Run({python, scriptPath, dir.file("tt.pdf"), sans.file, cjk.file, std::to_string(cjk.index)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The expected count is 11. "Quick" gives 5 letters and the accented letters 3, for 8 in
    // Liberation Sans Bold, plus 3 Chinese characters. The script skips the space.
    EXPECT_NE(r.output.find("checked 11"), std::string::npos) << r.output;
}

TEST_F(TrueTypeTest, GlyphsAndSpacedUnicodeText)
{
    if (!HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "no CJK face";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("WenQuanYi Zen Hei", 0, 10, 0);
    // Glyphs are shown by identifiers given in order of first use.
    page->DrawGlyphs(50, 50, 0, {10, 11, 12, 10}, {});
    EXPECT_NE(page->Content().find("<0001000200030001> Tj"), std::string::npos) << page->Content();
    std::u16string wide = u"AB\u4E2D";
    // Each character gets an advance of 20, so the characters are placed one by one rather than as
    // one string.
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

TEST_F(TrueTypeTest, StylesResolveByWeightAndSlant)
{
    if (!MakeTestFaces())
        GTEST_SKIP() << "needs fontTools";
    struct Case {
        const char* family;
        std::uint8_t style;
        const char* file;  // the file name's end
        std::uint8_t resolved;
    } cases[] = {
        {"Zandrel Weights", 0, "d-book.ttf", 0},
        {"Zandrel Weights", fsBold, "c-bold.ttf", fsBold},
        {"Zandrel Weights", fsItalic, "e-italic.ttf", fsItalic},
        {"Zandrel Weights", fsBold | fsItalic, "c-bold.ttf", fsBold},
        {"DejaVu Sans", 0, "/DejaVuSans.ttf", 0},
        {"DejaVu Sans", fsBold, "/DejaVuSans-Bold.ttf", fsBold},
        {"DejaVu Sans", fsItalic, "/DejaVuSans-Oblique.ttf", fsItalic},
        {"DejaVu Sans", fsBold | fsItalic, "/DejaVuSans-BoldOblique.ttf", fsBold | fsItalic},
    };
    for (const auto& c : cases) {
        std::string face = c.family;
        std::uint8_t style = c.style;
        TSystemFace file;
        // The file name is read below, so an unresolved family stops the test here.
        ASSERT_TRUE(ResolveFace(face, style, &file)) << c.family;
        // The suffix comparison is guarded by length, because compare throws when its start
        // position lies beyond the string.
        EXPECT_TRUE(file.file.size() >= std::strlen(c.file) &&
                    file.file.compare(file.file.size() - std::strlen(c.file), std::string::npos, c.file) == 0)
            << c.family << " " << int(c.style) << ": " << file.file;
        EXPECT_EQ(style, c.resolved) << c.family << " " << int(c.style);
    }
    // In a document the regular weight is the one embedded: its program's
    // name table carries the face's own style.
    doc.StartDocument();
    doc.CurrentPage()->SelectFont("Zandrel Weights", 0, 12, 0);
    doc.CurrentPage()->DrawText(50, 50, 0, "Book");
    Finish();
    auto fonts = testsupport::Run({"pdffonts", dir.file("tt.pdf")});
    // pdffonts must list a tagged subset of the family, which shows the Book file was the one
    // embedded.
    EXPECT_TRUE(std::regex_search(fonts.output, std::regex("[A-Z]{6}\\+Zandrel Weights +TrueType"))) << fonts.output;
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
}

TEST_F(TrueTypeTest, EightBitWidthsAreEachGlyphsAdvance)
{
    const std::string py = PythonWithFontTools();
    if (!MakeTestFaces() || py.empty())
        GTEST_SKIP() << "needs fontTools";
    // The widths script is written once and then run for each family.
    testsupport::WriteFile(dir.file("widths.py"), kWidthsScript);
    doc.StartDocument();
    // Families that are not installed are skipped. For each installed one, the 8-bit font's width
    // for every code must equal fontTools' rounded advance.
    for (const char* family : {"Liberation Sans", "Liberation Mono", "DejaVu Sans Mono", "DejaVu Sans",
                               "Zandrel Mono Null", "WenQuanYi Zen Hei"}) {
        if (!HaveFace(family))
            continue;
        SCOPED_TRACE(family);
        TPDFFont* font = doc.Fonts().FindFont(doc, family, 0, TFontForm::Ansi);
        // The resolved face's own file and collection index are passed, so fontTools reads the
        // same program that the font uses.
        auto r = testsupport::Run({py, dir.file("widths.py"), font->Face.file, std::to_string(font->Face.index)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::istringstream lines(r.output);
        int code = 0, width = 0, checked = 0;
        // Reads "code width" pairs until the output ends.
        while (lines >> code >> width) {
            EXPECT_EQ(font->Width(static_cast<std::uint8_t>(code)), width) << code;
            ++checked;
        }
        // The count of 224 covers codes 32 through 255.
        EXPECT_EQ(checked, 224);
        EXPECT_GT(font->Width('A'), 0);
    }
    // The face whose U+0000 has no advance still sets a line out in full.
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Zandrel Mono Null", 0, 10, 0);
    // In this face U+0000 maps to a glyph whose advance was zeroed, yet "MMMM" at size 10 still
    // measures 4 × 6.0. That is the 600/1000 em monospaced advance, so other characters do not
    // pick up that zero.
    EXPECT_NEAR(page->TextWidth("MMMM"), 4 * 6.0, 0.01);
    doc.Abort();
}

TEST_F(TrueTypeTest, SymbolFacesDrawThroughTheirOwnCmap)
{
    if (!MakeTestFaces())
        GTEST_SKIP() << "needs fontTools";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Zandrel Symbol", 0, 40, 0);
    // The letters exist only at U+F000 plus their code, in a (3,0) cmap. A width above 80 at size
    // 40 requires the real advances to be found through that table.
    page->DrawText(50, 50, 0, "HHHH");
    EXPECT_GT(page->TextWidth("HHHH"), 80);
    const std::string bytes = Finish();
    // Flags 4 sets the descriptor's symbolic bit. A symbolic font is written without a WinAnsi
    // encoding.
    EXPECT_NE(bytes.find("/Flags 4\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("/Encoding /WinAnsiEncoding"), std::string::npos);
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    // Ink where the letters are.
    const auto pic = testsupport::RenderPage(dir.file("tt.pdf"), 1, 72);
    int dark = 0;
    for (int y = 50; y < 100 && y < pic.height; ++y)
        for (int x = 50; x < 200 && x < pic.width; ++x)
            dark += (pic.At(x, y) & 0xFF) < 128 ? 1 : 0;
    EXPECT_GT(dark, 200);
}

TEST_F(TrueTypeTest, EveryScriptFindsAFaceThatHasIt)
{
    if (!HaveFace("DejaVu Sans") || !HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "needs DejaVu Sans and a CJK face";
    // For the right-to-left cases only a single letter is expected, since read-back order can
    // differ. Every other case expects its full text.
    struct Case {
        const char* face;
        std::u16string text;
        const char* utf8;
    } cases[] = {
        {"Liberation Sans", u"\u4E2D\u6587\u5B57", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"},
        {"Liberation Sans", u"\u05E9\u05DC\u05D5\u05DD", "\xD7\xA9"},  // right to left: one letter
        {"Liberation Sans", u"\u0561\u0562", "\xD5\xA1\xD5\xA2"},  // Armenian: DejaVu has it
        {"No Such Face", u"\u041C\u0438\u0440 \u03A9\u03BC\u03B5\u03B3\u03B1",
         "\xD0\x9C\xD0\xB8\xD1\x80 \xCE\xA9\xCE\xBC\xCE\xB5\xCE\xB3\xCE\xB1"},
        {"WenQuanYi Zen Hei", u"\u0627\u0644\u0639", "\xD8\xB9"},  // Arabic in a CJK face
        {"DejaVu Serif", u"x \U0001D434\U0001D435", "\xF0\x9D\x90\xB4\xF0\x9D\x90\xB5"},  // beyond the BMP
    };
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    double y = 50;
    for (auto& c : cases) {
        // Substitute lets characters the selected face lacks come from some other installed face.
        // This is how Liberation Sans gets Chinese and Armenian, and how the unknown face gets
        // Cyrillic and Greek.
        page->SelectFont(c.face, 0, 16, 0, TFaceMatch::Substitute);
        std::u16string text = c.text;
        page->DrawWideText(50, y, 0, text);
        // At size 16, any text drawn with real glyphs is wider than 10.
        EXPECT_GT(page->WideTextWidth(c.text), 10) << c.utf8;
        y += 30;
    }
    Finish();
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    // A character drawn with no face's glyph would be .notdef, which has no
    // text: every one reads back.
    auto text = testsupport::Run({"pdftotext", "-enc", "UTF-8", dir.file("tt.pdf"), "-"});
    // Every expected UTF-8 string must read back, which rules out .notdef for any character.
    for (auto& c : cases)
        EXPECT_NE(text.output.find(c.utf8), std::string::npos) << c.utf8 << "\n" << text.output;
    auto fonts = testsupport::Run({"pdffonts", dir.file("tt.pdf")});
    EXPECT_NE(fonts.output.find("WenQuanYi"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("DejaVu"), std::string::npos) << fonts.output;
    // Every program embedded is a subset: tagged names only.
    std::istringstream lines(fonts.output);
    // Each CID TrueType line from pdffonts must start with a six-capital subset tag.
    for (std::string line; std::getline(lines, line);)
        if (line.find("CID TrueType") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(line, std::regex("^[A-Z]{6}\\+"))) << line;
        }
}

TEST_F(TrueTypeTest, HebrewAndVietnameseInLiberationSansReadBack)
{
    struct Case {
        const char* face;
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {"Liberation Sans", u"Ti\u1EBFng Vi\u1EC7t \u0110\u1EA1i h\u1ECDc",
         "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xC4\x90\xE1\xBA\xA1i h\xE1\xBB\x8D" "c"},
        {"Arial", u"Ti\u1EBFng Vi\u1EC7t \u0110\u1EA1i h\u1ECDc",
         "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xC4\x90\xE1\xBA\xA1i h\xE1\xBB\x8D" "c"},
        {"Liberation Sans", u"\u05E9\u05DC\u05D5\u05DD", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    };
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    double y = 50;
    for (auto& c : cases) {
        page->SelectFont(c.face, 0, 16, 0);
        page->DrawWideText(50, y, 0, c.text);
        y += 30;
    }
    Finish();
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    auto text = testsupport::Run({"pdftotext", "-enc", "UTF-8", dir.file("tt.pdf"), "-"});
    for (auto& c : cases) {
        // A right-to-left word may come back in either order.
        std::string reversed;
        // Each Hebrew letter is two UTF-8 bytes, so copying two-byte pairs from the end reverses
        // the word. The condition i >= 2 stops the unsigned index before it could wrap below zero.
        for (size_t i = c.utf8.size(); i >= 2; i -= 2)
            reversed += c.utf8.substr(i - 2, 2);
        // A UTF-8 lead byte of 0xD7 covers U+05C0 to U+05FF, so only the Hebrew case may match
        // reversed.
        const bool hebrew = static_cast<unsigned char>(c.utf8[0]) == 0xD7;
        EXPECT_TRUE(text.output.find(c.utf8) != std::string::npos ||
                    (hebrew && text.output.find(reversed) != std::string::npos))
            << c.face << ": " << c.utf8 << "\n" << text.output;
    }
}

TEST_F(TrueTypeTest, FallbackTakesTheFileFontconfigNamesInTheSameFamily)
{
    if (!MakeTestFaces() || !HaveFace("Zandrel Split"))
        GTEST_SKIP() << "needs fontTools and a Liberation Sans with Hebrew";
    // fontconfig's ranking, not the path: the newer version first.
    const std::vector<TSystemFace> faces = ListTrueTypeFaces("Zandrel Split");
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_NE(faces[0].file.find("split-b-new"), std::string::npos) << faces[0].file;
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("Zandrel Split", 0, 16, 0);
    // "Shalom" can come from the first-ranked file. U+05E9 is missing there and has to come from
    // the older file of the same family.
    page->DrawWideText(50, 50, 0, u"Shalom \u05E9");
    Finish();
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    auto text = testsupport::Run({"pdftotext", "-enc", "UTF-8", dir.file("tt.pdf"), "-"});
    EXPECT_NE(text.output.find("Shalom"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("\xD7\xA9"), std::string::npos) << text.output;
    // The older file of the same family, embedded as a font of its own.
    auto fonts = testsupport::Run({"pdffonts", dir.file("tt.pdf")});
    // Both files of the family are embedded, so pdffonts lists the family name twice.
    EXPECT_EQ(CountOf(fonts.output, "Zandrel Split"), 2) << fonts.output;
}

TEST_F(TrueTypeTest, NonAsciiFaceNamesAreEscaped)
{
    if (!HaveFace("WenQuanYi Zen Hei"))
        GTEST_SKIP() << "no CJK face";
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    // The face's Chinese family name, as fontconfig lists it.
    page->SelectFont("\xE6\x96\x87\xE6\xB3\x89\xE9\xA9\x9B\xE6\xAD\xA3\xE9\xBB\x91", 0, 16, 0);
    std::u16string text = u"\u4E2D";
    page->DrawWideText(50, 50, 0, text);
    const std::string bytes = Finish();
    // The name's UTF-8 bytes are written as #XX escapes. Its first six bytes appear that way in
    // the file.
    EXPECT_NE(bytes.find("#E6#96#87#E6#B3#89"), std::string::npos);
    const std::regex baseFont("/BaseFont /(\\S+)");
    // Every BaseFont name must contain only printable ASCII from 33 to 126, with no raw high bytes
    // or spaces.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), baseFont), end; it != end; ++it)
        for (char ch : (*it)[1].str())
            EXPECT_TRUE(ch > 32 && ch < 127) << (*it)[1].str();
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
}

TEST_F(TrueTypeTest, GlyphIndicesNoCharacterReachesAreKept)
{
    const std::string py = PythonWithFontTools();
    if (py.empty() || !HaveFace("DejaVu Sans") || !testsupport::HaveTool("ots-sanitize"))
        GTEST_SKIP() << "needs fontTools, ots-sanitize and DejaVu Sans";
    // Index 0 is used both for embedding and for the check script, so both refer to the same face.
    const TSystemFace face = LocateFace("DejaVu Sans", 0);
    // An outline glyph that no cmap subtable reaches (a ligature or an
    // alternate), and the glyph of "A".
    testsupport::WriteFile(dir.file("find.py"), R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
reached = set()
for t in f['cmap'].tables:
    reached.update(t.cmap.values())
order = f.getGlyphOrder()
hidden = next(g for g, n in enumerate(order) if g > 0 and n not in reached and f['glyf'][n].numberOfContours > 0)
print(hidden, f.getGlyphID(f.getBestCmap()[ord('A')]))
)PY");
    // The script prints the first glyph index above 0 that no cmap subtable reaches and that has
    // contours, then the glyph index of "A". If no such glyph exists, next() raises and the run
    // exits non-zero.
    auto r = testsupport::Run({py, dir.file("find.py"), face.file});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    int hidden = 0, glyphA = 0;
    in >> hidden >> glyphA;
    // A hidden glyph at index 0 would be .notdef, so the index must be positive.
    ASSERT_GT(hidden, 0);

    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    page->SelectFont("DejaVu Sans", 0, 60, 0);
    // Two separate calls still share the font, so identifiers follow first use: the hidden glyph
    // becomes 1 and "A" becomes 2, as the check at 641 expects.
    page->DrawGlyphs(50, 50, 0, {static_cast<std::uint16_t>(hidden)}, {});
    page->DrawGlyphs(50, 150, 0, {static_cast<std::uint16_t>(glyphA)}, {});
    const std::string bytes = Finish();
    auto q = testsupport::QpdfCheck(dir.file("tt.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    // The hidden glyph has ink, and "A" reads back through the ToUnicode map.
    const auto pic = testsupport::RenderPage(dir.file("tt.pdf"), 1, 72);
    // The hidden glyph has no character, so ink in its area is the only sign it was drawn.
    int dark = 0;
    for (int y = 50; y < 130 && y < pic.height; ++y)
        for (int x = 40; x < 200 && x < pic.width; ++x)
            dark += (pic.At(x, y) & 0xFF) < 128 ? 1 : 0;
    EXPECT_GT(dark, 50);
    // "A" was drawn by glyph index, yet it reads back as text.
    auto text = testsupport::Run({"pdftotext", dir.file("tt.pdf"), "-"});
    EXPECT_NE(text.output.find('A'), std::string::npos) << text.output;
    // The program holds both outlines under identifiers 1 and 2, as written.
    std::smatch m;
    // Only the first FontFile2 stream is extracted; this document has a single TrueType font.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/FontFile2 (\\d+) 0 R")));
    testsupport::WriteFile(dir.file("prog.ttf"), testsupport::QpdfStreamData(dir.file("tt.pdf"), std::stoi(m[1])));
    testsupport::WriteFile(dir.file("check.py"), testsupport::fontbuild::kProgramCheckScript);
    // Arguments are the extracted program, the source face, its index 0, and the
    // identifier-to-source-glyph pairs "1:hidden,2:A".
    r = testsupport::Run({py, dir.file("check.py"), dir.file("prog.ttf"), face.file, "0",
                          "1:" + std::to_string(hidden) + ",2:" + std::to_string(glyphA)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // ots-sanitize must also accept the extracted program, exiting with 0.
    r = testsupport::Run({"ots-sanitize", dir.file("prog.ttf")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
