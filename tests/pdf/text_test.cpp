// Text in the standard fonts: operators, measuring, bars, and where text lands.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::CountOf;
using testsupport::MessageOf;
using testsupport::PythonWithFontTools;
using testsupport::TempDir;

namespace {

class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.SetFileName(dir.file("t.pdf"));
        doc.StartDocument();
        page = doc.CurrentPage();
    }
    // Drops the first three characters of the page content, so an untouched page gives "" and each
    // comparison sees only what the test itself drew.
    std::string Drawn() const { return page->Content().substr(3); }
    // Writes the document out and returns the bytes of the finished file, for tests that inspect
    // objects and resources.
    std::string Finish()
    {
        doc.FinishDocument();
        return testsupport::ReadFile(dir.file("t.pdf"));
    }

    TempDir dir;
    TPDFDocument doc;
    // Taken from the document in SetUp, after StartDocument has created the first page.
    TPDFPage* page = nullptr;
};

// Words and their boxes as poppler's pdftotext reads them back.
struct Word {
    std::string text;
    double xMin, yMin, xMax, yMax;
};
// Parses each word element of the -bbox output with a regular expression: group 5 is the text and
// groups 1 to 4 are the box. Entities in the text are left as written, and a word whose coordinate
// has a minus sign does not match and is dropped.
std::vector<Word> ReadWords(const std::string& pdf)
{
    auto r = testsupport::Run({"pdftotext", "-bbox", pdf, "-"});
    std::vector<Word> words;
    std::regex re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), re), end; it != end; ++it)
        words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return words;
}

}  // namespace

// Fonts are registered only when text is actually drawn, so an empty string leaves both the
// content and the font list untouched.
TEST_F(TextTest, EmptyTextDrawsNothingAndMakesNoFont)
{
    page->DrawText(10, 10, 0, "");
    EXPECT_EQ(Drawn(), "");
    EXPECT_EQ(doc.Fonts().Count(), 0);
}

// The text object stays open across successive DrawText calls and colour changes. Only a path
// operator closes it, and its ET comes just before the path.
TEST_F(TextTest, ConsecutiveLinesShareOneTextObjectAndOneFontLine)
{
    page->SelectFont("Helvetica", 0, 12, 0);
    page->DrawText(10, 10, 0, "one");
    page->DrawText(10, 30, 0, "two");
    const std::string c = Drawn();
    EXPECT_EQ(CountOf(c, "BT\r\n"), 1);
    EXPECT_EQ(CountOf(c, " Tf\r\n"), 1);
    EXPECT_EQ(CountOf(c, " Tm\r\n"), 2);
    EXPECT_EQ(CountOf(c, " Tj\r\n"), 2);
    EXPECT_EQ(CountOf(c, "ET"), 0);
    // The size goes into the Tm matrix, so Tf always carries 1 and is written once, before the
    // first shown string.
    EXPECT_LT(c.find("/F0 1 Tf"), c.find("(one) Tj"));
    page->SetRGBFillColor(1, 0, 0);  // colours keep the text object open
    EXPECT_EQ(CountOf(page->Content(), "ET"), 0);
    page->LineTo(0, 0);
    // The page origin is the top left: y 0 becomes 842, the page height.
    EXPECT_NE(page->Content().find("ET\r\n0 842 l"), std::string::npos);
}

// Worked through: 842 - 550 = 292, and 633 * 25 / 1000 = 15.825, so the baseline is 276.175. The
// matrix holds the size 25 on its diagonal.
TEST_F(TextTest, BaselineSitsAnAscentBelowTheGivenTop)
{
    page->SelectFont("Times", fsBold, 25, 0);
    page->DrawText(100, 550, 0, "Ab");
    // 842 - 550 - 633 * 25 / 1000
    EXPECT_EQ(Drawn(), "BT\r\n25 0 0 25 100 276.175 Tm\r\n/F5 1 Tf\r\n(Ab) Tj\r\n");
}

// With size 0 the matrix is all zeros, and the ascent offset vanishes, so y stays 842.
TEST_F(TextTest, DefaultFontIsHelveticaAtSizeZero)
{
    page->DrawText(0, 0, 0, "x");
    EXPECT_EQ(Drawn(), "BT\r\n0 0 0 0 0 842 Tm\r\n/F0 1 Tf\r\n(x) Tj\r\n");
}

// At size 10 the ascent is 7.28. At 90 degrees the matrix becomes cos, sin, -sin and cos times 10.
// x = 100 + 7.28 and y = 842 - 100 - 0 = 742.
TEST_F(TextTest, RotatedLineTurnsAboutItsTopLeftCorner)
{
    page->SelectFont("Helvetica", 0, 10, 0);
    page->DrawText(100, 100, 90, "up");
    // asc = 7.28; X + asc sin 90, Y - asc cos 90
    EXPECT_NE(Drawn().find("0 10 -10 0 107.28 742 Tm\r\n"), std::string::npos) << Drawn();
}

// Tab and newline both turn into spaces. Parentheses and the backslash get a backslash so the
// string literal stays balanced.
TEST_F(TextTest, ControlCharactersBecomeSpacesAndSyntaxIsEscaped)
{
    page->SelectFont("Courier", 0, 10, 0);
    page->DrawText(0, 0, 0, "a\tb\nc(d)e\\");
    EXPECT_NE(Drawn().find("(a b c\\(d\\)e\\\\) Tj"), std::string::npos) << Drawn();
}

TEST_F(TextTest, WidthsFollowTheStandardMetrics)
{
    page->SelectFont("Helvetica", 0, 10, 0);
    EXPECT_DOUBLE_EQ(page->TextWidth("A"), 6.67);
    EXPECT_DOUBLE_EQ(page->TextWidth("Aa "), (667 + 556 + 278) * 10 / 1000.0);
    // Word spacing counts only the spaces before the last character.
    page->SetWordSpacing(2);
    EXPECT_DOUBLE_EQ(page->TextWidth("A B "), (667 + 278 + 667 + 278) / 100.0 + 2);
    page->SetWordSpacing(0);
    // Character spacing is added once per character, the last included: "AB" gains 2 * 1.
    page->SetCharSpacing(1);
    EXPECT_DOUBLE_EQ(page->TextWidth("AB"), (667 + 667) / 100.0 + 2);
    // Scaling shrinks only the glyph widths: 1334 / 200 = 6.67, plus the same 2 of spacing.
    // Scaling 0 zeroes the whole width, spacing included.
    page->SetHorizontalScaling(50);
    EXPECT_DOUBLE_EQ(page->TextWidth("AB"), (667 + 667) / 200.0 + 2);
    page->SetHorizontalScaling(0);
    EXPECT_EQ(page->TextWidth("AB"), 0);
    EXPECT_FALSE(page->DrawingStarted());  // measuring never locks the size
}

// Tz and Tr are written at once, Tr on every call even when repeated. Tc and Tw are deferred until
// text is shown, and nothing is written for values that are already the defaults.
TEST_F(TextTest, SpacingScalingAndModeEmitOnlyOnChange)
{
    page->SetCharSpacing(0);
    page->SetWordSpacing(0);
    page->SetHorizontalScaling(100);
    EXPECT_EQ(Drawn(), "");
    page->SetCharSpacing(1.5);
    page->SetCharSpacing(1.5);
    page->SetWordSpacing(3);
    page->SetHorizontalScaling(80);
    page->SetTextRenderMode(1);
    page->SetTextRenderMode(1);
    EXPECT_EQ(Drawn(), "BT\r\n80 Tz\r\n1 Tr\r\n1 Tr\r\n");
    // Spacing is in points as seen: written when text is shown, divided by
    // the size and the scaling, and again only when either changes.
    page->SelectFont("Helvetica", 0, 10, 0);
    // At size 10 and scaling 80: Tc = 1.5 / 10 / 0.8 = 0.1875 and Tw = 3 / 10 / 0.8 = 0.375. The
    // second line at the same size writes no new Tc.
    page->DrawText(0, 0, 0, "a");
    page->DrawText(0, 20, 0, "b");
    page->SelectFont("Helvetica", 0, 15, 0);
    // The new size 15 rewrites both: 1.5 / 15 / 0.8 = 0.125 and 3 / 15 / 0.8 = 0.25.
    page->DrawText(0, 40, 0, "c");
    EXPECT_EQ(CountOf(Drawn(), " Tc"), 2) << Drawn();
    EXPECT_NE(Drawn().find("0.1875 Tc\r\n0.375 Tw\r\n(a) Tj"), std::string::npos) << Drawn();
    EXPECT_NE(Drawn().find("0.125 Tc\r\n0.25 Tw\r\n(c) Tj"), std::string::npos) << Drawn();
}

// The bars are drawn after ET as rectangles: the underline runs from one point below the baseline
// downwards, and the strikeout runs from five points above it upwards. Their width is (667 + 667)
// * 20 / 1000.
TEST_F(TextTest, BarsFollowTheRenderMode)
{
    page->SelectFont("Helvetica", fsUnderline | fsStrikeOut, 20, 0);
    page->DrawText(10, 100, 0, "AB");
    // Baseline 742 - 14.56 = 727.44; width 26.68; both bars then one fill.
    EXPECT_NE(Drawn().find("(AB) Tj\r\nET\r\n10 726.44 26.68 -1 re\r\n10 732.44 26.68 1 re\r\nf\r\n"),
              std::string::npos)
        << Drawn();
    // In stroke mode (1) the bar is stroked with S rather than filled.
    page->SetTextRenderMode(1);
    page->SelectFont("Helvetica", fsUnderline, 20, 0);
    page->DrawText(10, 200, 0, "AB");
    EXPECT_TRUE(Drawn().ends_with(" re\r\nS\r\n")) << Drawn();
    // Mode 2 with an angle gives a polygon of a move and four lines, painted with B.
    page->SetTextRenderMode(2);
    page->DrawText(10, 300, 30, "AB");  // a rotated bar is a closed polygon
    EXPECT_TRUE(std::regex_search(Drawn(), std::regex(" m\r\n(.* l\r\n){4}B\r\n$"))) << Drawn();
}

// Each character is followed by a Td of its advance divided by the size, because Td works in the
// scaled text space: 5 / 10 = 0.5 and 7.5 / 10 = 0.75.
TEST_F(TextTest, SpacedTextPlacesEachCharacter)
{
    page->SelectFont("Helvetica", 0, 10, 0);
    page->DrawTextSpaced(0, 0, 0, "ab", {5.0f, 7.5f});
    EXPECT_NE(Drawn().find("(a) Tj 0.5 0 Td\r\n(b) Tj 0.75 0 Td\r\n"), std::string::npos) << Drawn();
}

// Restoring a state saved before the font was set in the content drops the font, so the next text
// has to emit Tf again.
TEST_F(TextTest, RestoringBelowTheFontLevelSelectsTheFontAgain)
{
    page->SelectFont("Helvetica", 0, 10, 0);
    page->SaveState();
    page->DrawText(0, 0, 0, "a");
    page->RestoreState();
    page->DrawText(0, 20, 0, "b");
    EXPECT_EQ(CountOf(Drawn(), "/F0 1 Tf"), 2);
}

// The face name matches in any letter case. Symbol keeps its own font even when bold is asked for,
// and it has no WinAnsi encoding line. An unknown face with Substitute falls back to Helvetica.
TEST_F(TextTest, FontObjectsAndResources)
{
    page->SelectFont("times", fsBold, 12, 0);  // any letter case
    page->DrawText(10, 10, 0, "x");
    page->SelectFont("Symbol", fsBold, 12, 0);
    page->DrawText(10, 30, 0, "a");
    page->SelectFont("Not An Installed Face", 0, 12, 0, TFaceMatch::Substitute);
    page->DrawText(10, 50, 0, "y");
    // Turning emulation off before the second page still leaves Times bold on the existing
    // resource /F5.
    doc.SetEmulateStandardFont(false);
    doc.AddPage();
    doc.CurrentPage()->SelectFont("Times", fsBold, 12, 0);
    doc.CurrentPage()->DrawText(10, 10, 0, "z");
    // Measured only: never written.
    doc.CurrentPage()->SelectFont("Courier", 0, 12, 0);
    doc.CurrentPage()->TextWidth("q");
    std::string bytes = Finish();
    EXPECT_NE(bytes.find("/Font <<\r\n/F5 "), std::string::npos);
    std::smatch m;
    // Captures the object number of the single Times-Bold font object, so that both pages'
    // resource entries can be checked against it.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex(R"((\d+) 0 obj\r\n<</Type /Font\r\n/Subtype /Type1\r\n/BaseFont /Times-Bold\r\n/Encoding /WinAnsiEncoding\r\n/FirstChar 32\r\n/LastChar 255\r\n>>)")));
    EXPECT_EQ(CountOf(bytes, "/BaseFont /Times-Bold"), 1);  // one object for both pages
    EXPECT_EQ(CountOf(bytes, "/F5 " + std::string(m[1]) + " 0 R"), 2);
    EXPECT_NE(bytes.find("/BaseFont /Symbol\r\n/FirstChar 32"), std::string::npos);
    EXPECT_NE(bytes.find("/F12 "), std::string::npos);
    EXPECT_NE(bytes.find("/BaseFont /Helvetica\r\n"), std::string::npos);  // the fall-back
    EXPECT_EQ(bytes.find("/BaseFont /Courier"), std::string::npos);
    EXPECT_NE(bytes.find("/ProcSet [/PDF /Text ]"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("t.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

// Abort throws away the document begun in SetUp, so emulation is switched on before a fresh start.
// The underline flag does not change which resource a face maps to.
TEST_F(TextTest, EmulatedFacesAreServedByStandardFonts)
{
    doc.Abort();
    doc.SetEmulateStandardFont(true);
    doc.StartDocument();
    const std::pair<const char*, const char*> cases[] = {
        {"Arial", "F1"}, {"Times New Roman", "F5"}, {"courier new", "F9"}};
    for (auto [face, res] : cases) {
        TPDFFont* f = doc.Fonts().FindFont(doc, face, fsBold | fsUnderline, TFontForm::Ansi);
        EXPECT_EQ(f->ResourceName, res) << face;
    }
}

// The width is measured at size 20 right after drawing "Hello", before the font changes, so it
// matches the drawn string.
TEST_F(TextTest, TextLandsWhereItWasDrawn)
{
    page->SelectFont("Helvetica", 0, 20, 0);
    page->DrawText(100, 200, 0, "Hello");
    double helloWidth = page->TextWidth("Hello");
    page->SelectFont("Times", 0, 30, 0);
    page->DrawText(300, 400, 0, "World");
    Finish();
    auto words = ReadWords(dir.file("t.pdf"));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Hello");
    EXPECT_NEAR(words[0].xMin, 100, 0.5);
    EXPECT_NEAR(words[0].xMax, 100 + helloWidth, 0.5);
    // The reader places the top by the font's own ascent, so only a loose tolerance holds here.
    EXPECT_NEAR(words[0].yMin, 200, 2.5);  // the line's top, within the font's own ascent
    EXPECT_EQ(words[1].text, "World");
    EXPECT_NEAR(words[1].xMin, 300, 0.5);
}

// An address is recognised only at the start or after a space, the scheme in any letter case, and
// only on unrotated lines. Parentheses stay inside the address.
TEST_F(TextTest, AddressesInTextBecomeLinks)
{
    page->SelectFont("Helvetica", 0, 10, 0);
    page->DrawText(50, 100, 0, "see http://example.com/a(b) and MAILTO:me@example.com");
    page->DrawText(50, 200, 0, "nohttp://x.y");          // not after a space: no link
    page->DrawText(50, 300, 10, "http://rotated.example");  // angled: no link
    ASSERT_EQ(page->AnnotationCount(), 2);
    auto* first = static_cast<TPDFActionAnnotation*>(page->Annotation(0));
    const double before = page->TextWidth("see ");
    const double link = page->TextWidth("http://example.com/a(b)");
    // The link box edges are truncated to whole points: left = trunc(50 + width of "see ").
    EXPECT_EQ(first->Left, static_cast<int>(50 + before));
    EXPECT_EQ(first->Right, static_cast<int>(50 + before + link));
    // Top is 842 - 100; bottom is 842 - trunc(100 + 7.28) = 735, since the ascent at size 10 is
    // 7.28.
    EXPECT_EQ(first->Top, 742);  // top of the line
    EXPECT_EQ(first->Bottom, 842 - 107);  // trunc(100 + 7.28)
    EXPECT_EQ(static_cast<TPDFURLAction*>(first->Action())->URL(), "http://example.com/a(b)");
    EXPECT_EQ(static_cast<TPDFURLAction*>(static_cast<TPDFActionAnnotation*>(page->Annotation(1))->Action())->URL(),
              "MAILTO:me@example.com");

    // With auto-creation off, no further links are made, but the existing two are kept.
    doc.SetAutoCreateURL(false);
    page->DrawText(50, 400, 0, "http://off.example");
    EXPECT_EQ(page->AnnotationCount(), 2);

    std::string bytes = Finish();
    // In the written URI string the parentheses are escaped like any other PDF string.
    EXPECT_NE(bytes.find("/S /URI /URI (http://example.com/a\\(b\\))"), std::string::npos);
    auto verdict = testsupport::QpdfCheck(dir.file("t.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
}

// The font's character set decides how the bytes are read before they are turned into WinAnsi
// codes.
TEST_F(TextTest, OtherCharacterSetsAreConvertedFirst)
{
    // Code page 1250 text whose characters all exist in WinAnsi.
    page->SelectFont("Helvetica", 0, 10, 238);
    page->DrawText(0, 0, 0, "A\xE9");  // A, e acute
    EXPECT_NE(Drawn().find("(A\xE9) Tj"), std::string::npos) << Drawn();
    // A lone lead byte of code page 936 converts to nothing.
    page->SelectFont("Helvetica", 0, 10, 134);
    try {
        page->DrawText(0, 20, 0, "\x81");
        FAIL() << "nothing raised";
    } catch (const TPDFException& e) {
        EXPECT_STREQ(e.what(), "Cannot convert text to unicode");
    }
    EXPECT_THROW(page->TextWidth("\x81"), TPDFException);
}

// For each face, spacing and scaling are applied and "AB CD" is drawn. The start of "CD" predicted
// by TextWidth is then compared with where pdftotext finds it.
TEST_F(TextTest, SpacingIsInPointsAsSeenAndAgreesWithTheWidth)
{
    struct Case {
        const char* face;
        double size, charSpacing, wordSpacing, scaling;
    } cases[] = {
        {"Courier", 14, 2, 0, 100},
        {"Helvetica", 10, 1.5, 3, 100},
        {"Times", 20, -1, 4, 80},
        {"Liberation Sans", 12, 3, 5, 100},
    };
    double y = 50;
    std::vector<double> expected;
    for (const auto& c : cases) {
        page->SelectFont(c.face, 0, c.size, 0);
        page->SetCharSpacing(c.charSpacing);
        page->SetWordSpacing(c.wordSpacing);
        page->SetHorizontalScaling(c.scaling);
        page->DrawText(50, y, 0, "AB CD");
        // Where C starts: the width up to it, its own spacing left out.
        expected.push_back(50 + page->TextWidth("AB C") - page->TextWidth("C"));
        // Lines are spaced 60 apart, so pdftotext keeps each "CD" as a separate word.
        y += 60;
    }
    // Courier 14, spacing 2: each letter steps 8.4 + 2.
    EXPECT_NEAR(expected[0] - 50, 3 * 8.4 + 3 * 2, 1e-9);
    Finish();
    auto q = testsupport::QpdfCheck(dir.file("t.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    std::vector<double> seen;
    for (const Word& w : ReadWords(dir.file("t.pdf")))
        if (w.text == "CD")
            seen.push_back(w.xMin);
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 0.1) << cases[i].face;
}

// Non-ASCII characters in a wide-text address end up as percent-encoded UTF-8 in the link. The box
// still starts after the measured width of the leading character and the space.
TEST_F(TextTest, AddressesInUnicodeTextKeepTheirCharacters)
{
    page->SelectFont("Liberation Sans", 0, 12, 0);
    std::u16string text = u"\u89C1 http://\u4F8B\u5B50.com/\u8DEF\u5F84?q=\u00E9 end";
    page->DrawWideText(50, 100, 0, text);
    ASSERT_EQ(page->AnnotationCount(), 1);
    auto* link = static_cast<TPDFActionAnnotation*>(page->Annotation(0));
    EXPECT_EQ(static_cast<TPDFURLAction*>(link->Action())->URL(),
              "http://%E4%BE%8B%E5%AD%90.com/%E8%B7%AF%E5%BE%84?q=%C3%A9");
    EXPECT_EQ(link->Left, static_cast<int>(50 + page->WideTextWidth(u"\u89C1 ")));
    Finish();
    auto q = testsupport::QpdfCheck(dir.file("t.pdf"));
    EXPECT_TRUE(q.ok) << q.output;
    // A reader finds the same address in the file.
    auto urls = testsupport::Run({"pdfinfo", "-url", dir.file("t.pdf")});
    EXPECT_NE(urls.output.find("http://%E4%BE%8B%E5%AD%90.com/%E8%B7%AF%E5%BE%84?q=%C3%A9"), std::string::npos)
        << urls.output;
}
