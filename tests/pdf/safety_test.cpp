// Numbers and strings from the caller never make an invalid file: a number
// that is not finite or out of range is refused with the call's name, dash
// patterns are numbers, and texts are written as PDF text strings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/actions.h"
#include "pdf/doc/document.h"
#include "pdf/images/bitmap.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// qpdf's check, which must pass without a warning.
void ExpectClean(const std::string& path, const std::string& password = "")
{
    std::vector<std::string> args = {"qpdf", "--check"};
    // An empty password means the file is not encrypted, so no password option is passed.
    if (!password.empty())
        args.push_back("--password=" + password);
    args.push_back(path);
    auto r = testsupport::Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

}  // namespace

TEST(Safety, BadNumbersAreRefusedByNameAndTheFileStaysValid)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("n.pdf"));
    doc.StartDocument();
    TPDFPage* p = doc.CurrentPage();
    p->SelectFont("Helvetica", 0, 12, 0);
    // Each case pairs a call with the name its refusal message must begin with. The SetDash cases
    // refuse text holding other operators or a stray parenthesis, a negative length, an all-zero
    // pattern and a NaN.
    struct Case {
        const char* call;
        std::function<void()> run;
    } cases[] = {
        {"LineTo", [&] { p->LineTo(1e300, 10); }},
        {"MoveTo", [&] { p->MoveTo(kNaN, 10); }},
        {"CurveTo", [&] { p->CurveTo(0, 0, 1, 1, -kInf, 2); }},
        {"Rectangle", [&] { p->Rectangle(0, 0, 1e8, 5); }},
        {"Ellipse", [&] { p->Ellipse(0, 0, kNaN, 5); }},
        {"ArcByAngles", [&] { p->ArcByAngles(0, 0, 10, 10, kInf, 90); }},
        {"SetLineWidth", [&] { p->SetLineWidth(kInf); }},
        {"SetRGBFillColor", [&] { p->SetRGBFillColor(kNaN, 0, 0); }},
        {"ConcatMatrix", [&] { p->ConcatMatrix(1, 0, 0, 1, 1e300, 0); }},
        {"SelectFont", [&] { p->SelectFont("Helvetica", 0, kNaN, 0); }},
        {"DrawText", [&] { p->DrawText(kNaN, 10, 0, "x"); }},
        {"DrawWideText", [&] { p->DrawWideText(10, 10, kInf, u"x"); }},
        {"DrawTextSpaced", [&] { p->DrawTextSpaced(10, 10, 0, "xy", {1.0f, std::numeric_limits<float>::infinity()}); }},
        {"SetCharSpacing", [&] { p->SetCharSpacing(kNaN); }},
        {"SetHorizontalScaling", [&] { p->SetHorizontalScaling(1e300); }},
        {"SetDash", [&] { p->SetDash("[3 ) >> endobj"); }},
        {"SetDash", [&] { p->SetDash("[3 2] 0 d /F1 1 Tf"); }},
        {"SetDash", [&] { p->SetDash(std::vector<double> {3, -1}); }},
        {"SetDash", [&] { p->SetDash(std::vector<double> {0, 0}); }},
        {"SetDash", [&] { p->SetDash(std::vector<double> {3, kNaN}); }},
        {"AddNamedDestination", [&] { doc.AddNamedDestination("x", 0, kInf); }},
    };
    // The message from each call must start with that call's name and a colon.
    for (const auto& c : cases) {
        const std::string message = MessageOf(c.run);
        EXPECT_TRUE(message.starts_with(std::string(c.call) + ": ")) << c.call << ": " << message;
    }
    // Nothing of a refused call reached the page.
    EXPECT_EQ(p->Content().find("endobj"), std::string::npos) << p->Content();
    EXPECT_EQ(p->Content().find("nan"), std::string::npos) << p->Content();
    // What is within the rule is drawn.
    p->MoveTo(0, 0);
    // 9999999 is accepted, though 1e8 in Rectangle is refused above, and the file keeps it in
    // full.
    p->LineTo(9999999, -9999999);
    p->Stroke();
    // A dash string made only of numbers is accepted and rewritten with single spaces, so "[ 3
    // 2.5 ]  1" becomes "[3 2.5] 1 d"; the vector form writes the same layout.
    p->SetDash("[ 3  2.5 ]  1");
    p->SetDash(std::vector<double> {4, 2}, 1);
    p->DrawText(20, 20, 0, "kept");
    doc.FinishDocument();
    const std::string bytes = ReadFile(dir.file("n.pdf"));
    EXPECT_NE(bytes.find("9999999 "), std::string::npos);
    EXPECT_NE(bytes.find("[3 2.5] 1 d"), std::string::npos);
    EXPECT_NE(bytes.find("[4 2] 1 d"), std::string::npos);
    ExpectClean(dir.file("n.pdf"));
}

TEST(Safety, PageSizesAreCheckedWhenSet)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("s.pdf"));
    doc.StartDocument();
    TPDFPage* p = doc.CurrentPage();
    const struct {
        bool width;
        double value;
    } bad[] = {{true, kNaN}, {true, 1e12}, {false, 0}, {false, -5}, {true, 14401}, {false, kInf}, {true, 2.5}};
    for (const auto& c : bad) {
        const std::string message = MessageOf([&] { c.width ? p->SetPageWidth(c.value) : p->SetPageHeight(c.value); });
        EXPECT_TRUE(message.starts_with(c.width ? "SetPageWidth: " : "SetPageHeight: ")) << c.value << ": " << message;
    }
    EXPECT_EQ(p->PageWidth(), 595);  // unchanged by refused values
    p->SetPageWidth(14400);
    p->SetPageHeight(3);
    doc.FinishDocument();
    EXPECT_NE(ReadFile(dir.file("s.pdf")).find("/MediaBox [0 0 14400 3]"), std::string::npos);
    ExpectClean(dir.file("s.pdf"));
    // FormatReal itself throws for an infinite long double and for 1e300.
    EXPECT_THROW(FormatReal(std::numeric_limits<long double>::infinity()), pdf::Error);
    EXPECT_THROW(FormatReal(1e300L), pdf::Error);
}

TEST(Safety, TextsAreWrittenAsPdfTextStrings)
{
    // Each text as UTF-8, and what qpdf's JSON shows for it: qpdf reads
    // text strings strictly (PDFDocEncoding, or UTF-16BE after FE FF).
    struct Case {
        // json is the value as qpdf's JSON prints it after the u: prefix. A backslash shows
        // doubled there, and the fourth case expects its invalid byte replaced.
        std::string utf8, json;
    } cases[] = {
        {"\xC3\x9C" "berblick \xE2\x80\x93 \xE6\xA6\x82\xE8\xA6\x81", "u:\xC3\x9C" "berblick \xE2\x80\x93 \xE6\xA6\x82\xE8\xA6\x81"},
        {"Caf\xC3\xA9 (1) \\ x", "u:Caf\xC3\xA9 (1) \\\\ x"},
        {"Note \xF0\x9F\x93\x84", "u:Note \xF0\x9F\x93\x84"},              // beyond the BMP: a surrogate pair
        {std::string("bad \xFF byte"), "u:bad \xEF\xBF\xBD byte"},       // not UTF-8
        {std::string("\xFE\xFF\x00O\x00K", 6), "u:OK"},                   // already UTF-16BE
    };
    // Both a plain file and an AES256 file with user password u are checked, so the rules hold
    // when strings are encrypted too. The first case is the Title, the third is the Author, and
    // each case is an outline entry, which qpdf's JSON also lists under /Title.
    for (const bool encrypted : {false, true}) {
        TempDir dir;
        TPDFDocument doc;
        doc.SetFileName(dir.file("t.pdf"));
        if (encrypted) {
            doc.SetProtectionEncryption(TPDFEncryption::AES256);
            doc.SetProtectionEnabled(true);
            doc.SetUserPassword("u");
        }
        doc.DocumentInfo().Title = cases[0].utf8;
        doc.DocumentInfo().Author = cases[2].utf8;
        doc.StartDocument();
        for (const auto& c : cases)
            doc.Outlines().Add(nullptr, c.utf8);
        doc.FinishDocument();
        const std::string path = dir.file("t.pdf");
        ExpectClean(path, encrypted ? "u" : "");
        std::vector<std::string> args = {"qpdf", "--json", "--json-key=qpdf"};
        if (encrypted)
            args.push_back("--password=u");
        args.push_back(path);
        const auto json = testsupport::Run(args);
        for (const auto& c : cases)
            EXPECT_NE(json.output.find("\"/Title\": \"" + c.json + "\""), std::string::npos)
                << c.json << "\n" << json.output.substr(0, 3000);
        EXPECT_NE(json.output.find("\"/Author\": \"" + cases[2].json + "\""), std::string::npos);
        if (!encrypted) {
            // Latin-1 text stays one byte a character (PDFDocEncoding).
            const std::string bytes = ReadFile(path);
            // Parentheses and the backslash are escaped inside the literal string.
            EXPECT_NE(bytes.find("/Title (Caf\xE9 \\(1\\) \\\\ x)"), std::string::npos);
        }
    }
    // Text that PDFDocEncoding can hold is returned as it is. Anything else gets the FE FF marker
    // and UTF-16BE, as the three-byte UTF-8 sequence below shows by becoming two bytes after the
    // marker.
    EXPECT_EQ(TextString("plain"), "plain");
    EXPECT_EQ(TextString("\xE2\x82\xAC"), std::string("\xFE\xFF\x20\xAC", 4));
    EXPECT_EQ(TextString("\xC2\xAD"), std::string("\xFE\xFF\x00\xAD", 4));  // no soft hyphen in PDFDocEncoding
}

TEST(Safety, MessagesSayWhatHappened)
{
    // After FinishDocument, without OnePass, a page kept from before is in
    // the file: the message says so and names no mode that was never set.
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("m.pdf"));
    doc.StartDocument();
    TPDFPage* kept = doc.CurrentPage();
    // No image exists yet, so mask index 5 has nothing to refer to.
    EXPECT_EQ(MessageOf([&] { doc.AddImage(TBitmap(2, 2, TPixelFormat::pf24bit), icFlate, 5); }),
              "Unknown mask image: its index is out of range.");
    doc.FinishDocument();
    // After FinishDocument, drawing through the kept page pointer throws, and the document hands
    // out no pages.
    EXPECT_EQ(MessageOf([&] { kept->LineTo(1, 1); }), "The page is in the file already and cannot change");
    EXPECT_EQ(MessageOf([&] { doc.PageAt(0); }), "Generation PDF file not activated");
}
