// The example programs run, and what they write passes the outside checkers.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/pdfcheck.h"
#include "support/tools.h"

using testsupport::TempDir;

namespace {
// This scans the half-open box [x0, x1) × [y0, y1) and stops at the first pixel whose low byte
// (blue) is under 100. A pure red pixel therefore counts as dark, and an empty box returns false.
bool DarkIn(const testsupport::Picture& pic, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if ((pic.At(x, y) & 0xFF) < 100)
                return true;
    return false;
}
}  // namespace

TEST(Examples, PdfDemoWritesValidFiles)
{
    TempDir dir;
    // The demo takes two output paths and writes both files.
    auto r = testsupport::Run({ZANDREL_PDF_DEMO, dir.file("demo.pdf"), dir.file("long.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each file must pass the external checker, and the loop goes on after a failure so both are
    // reported.
    for (const char* name : {"demo.pdf", "long.pdf"}) {
        auto verdict = testsupport::QpdfCheck(dir.file(name));
        EXPECT_TRUE(verdict.ok) << name << verdict.output;
    }
    auto info = testsupport::Run({"pdfinfo", dir.file("long.pdf")});
    // The match includes pdfinfo's column padding, so the count must be exactly 500.
    EXPECT_NE(info.output.find("Pages:           500"), std::string::npos) << info.output;
    // The landscape page is landscape; the A5 page drawn at 144 units per
    // inch shows its star where half the coordinates put it.
    auto landscape = testsupport::RenderPage(dir.file("demo.pdf"), 3, 72);
    // At 72 dots per inch one pixel is one point, so 842 × 595 is A4 turned on its side.
    EXPECT_EQ(landscape.width, 842);
    EXPECT_EQ(landscape.height, 595);
    auto a5 = testsupport::RenderPage(dir.file("demo.pdf"), 4, 72);
    // A5 is about 419.5 points wide, which renders as 419 pixels.
    ASSERT_EQ(a5.width, 419);
    const std::uint32_t green = a5.At(70, 350);  // inside the first star at (140, 700) / 2
    // Each channel is taken from 0xRRGGBB and allowed 2 of slack for rendering.
    EXPECT_NEAR(static_cast<int>(green >> 16), 26, 2);
    EXPECT_NEAR(static_cast<int>((green >> 8) & 0xFF), 128, 2);
    EXPECT_NEAR(static_cast<int>(green & 0xFF), 77, 2);
    // A corner well away from the star must stay white.
    EXPECT_EQ(a5.At(5, 5), 0xFFFFFFu);
    // Run with no output paths, the demo must exit with 2.
    EXPECT_EQ(testsupport::Run({ZANDREL_PDF_DEMO}).exitCode, 2);
}

TEST(Examples, TextDemoPutsTextWhereItSays)
{
    TempDir dir;
    auto r = testsupport::Run({ZANDREL_TEXT_DEMO, dir.file("text.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto verdict = testsupport::QpdfCheck(dir.file("text.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // First line at (50, 50), Helvetica 16: ink between its top and its
    // baseline, none left of x = 49 or above the line.
    auto pic = testsupport::RenderPage(dir.file("text.pdf"), 1, 72);
    ASSERT_EQ(pic.width, 595);
    // The box is 20 wide and 12 tall, starting at the text origin, and DarkIn counts any pixel
    // with blue under 100.
    EXPECT_TRUE(DarkIn(pic, 50, 50, 70, 62));
    EXPECT_FALSE(DarkIn(pic, 0, 50, 49, 62));
    EXPECT_FALSE(DarkIn(pic, 40, 35, 300, 48));
    // pdfinfo -url lists link targets, and each of the three must appear.
    auto urls = testsupport::Run({"pdfinfo", "-url", dir.file("text.pdf")});
    EXPECT_NE(urls.output.find("http://example.com/docs"), std::string::npos) << urls.output;
    EXPECT_NE(urls.output.find("mailto:someone@example.com"), std::string::npos);
    EXPECT_NE(urls.output.find("https://example.org/"), std::string::npos);
    // The outline is read from qpdf's JSON, where the bookmark title appears as a quoted string.
    auto outline = testsupport::Run({"qpdf", "--json", "--json-key=outlines", dir.file("text.pdf")});
    EXPECT_NE(outline.output.find("\"title\": \"Render modes\""), std::string::npos) << outline.output;
}

TEST(Examples, ImageDemoEmbedsAndRenders)
{
    TempDir dir;
    std::vector<std::string> argv = {ZANDREL_IMAGE_DEMO, dir.file("img.pdf")};
    const std::string corpus = testsupport::CorpusDir();
    // Without a corpus the demo runs on its own pictures only, and the byte check below has
    // nothing to look for.
    if (!corpus.empty()) {
        argv.push_back(corpus + "/jpeg/go_video-001.jpeg");
        argv.push_back(corpus + "/jpeg/go_video-005.gray.jpeg");
    }
    auto r = testsupport::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto verdict = testsupport::QpdfCheck(dir.file("img.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    std::string bytes = testsupport::ReadFile(dir.file("img.pdf"));
    // Arguments from index 2 on are the input JPEGs. Each file's bytes must appear whole in the
    // PDF, which means they were embedded without being re-encoded.
    for (size_t i = 2; i < argv.size(); ++i)
        EXPECT_NE(bytes.find(testsupport::ReadFile(argv[i])), std::string::npos) << argv[i];
    // The masked disc: the backdrop shows in the corner of its square, the
    // picture in its middle.
    auto pic = testsupport::RenderPage(dir.file("img.pdf"), 2, 72);
    ASSERT_EQ(pic.width, 595);
    // Both points are page pixels at 72 dots per inch.
    const std::uint32_t corner = pic.At(65, 65), middle = pic.At(180, 180);
    const int red = static_cast<int>(corner >> 16), g = static_cast<int>((corner >> 8) & 0xFF);
    // 0.6 × 255 = 153 = 0x99 and 0.8 × 255 = 204 = 0xCC; the blue channel is not checked.
    EXPECT_NEAR(red, 0x99, 2) << std::hex << corner;  // a backdrop stripe (0.6, 0.8, 0.9)
    EXPECT_NEAR(g, 0xCC, 2) << std::hex << corner;
    // Only a difference from the corner is required, not any particular colour.
    EXPECT_NE(middle, corner);
}

TEST(Examples, FontDemoEmbedsItsFacesAndReadsBack)
{
    TempDir dir;
    auto r = testsupport::Run({ZANDREL_FONT_DEMO, dir.file("font.pdf")});
    // A missing-font message skips the test; any other failure falls through to the assert.
    if (r.exitCode != 0 && r.output.find("No TrueType face") != std::string::npos)
        GTEST_SKIP() << "fonts are not installed: " << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto verdict = testsupport::QpdfCheck(dir.file("font.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    // The check saw programs of both forms (8-bit and Unicode) and let them pass.
    EXPECT_GE(verdict.programs, 2) << verdict.output;
    auto fonts = testsupport::Run({"pdffonts", dir.file("font.pdf")});
    // The match includes pdffonts' column spacing, so type, encoding and the embedded flag must
    // all line up.
    EXPECT_NE(fonts.output.find("CID TrueType      Identity-H       yes"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("DejaVu Serif                         TrueType          WinAnsi          no"),
              std::string::npos)
        << fonts.output;
    auto text = testsupport::Run({"pdftotext", "-enc", "UTF-8", dir.file("font.pdf"), "-"});
    // The expected strings include UTF-8 byte sequences, matching the -enc UTF-8 option.
    for (const char* expected : {"Sphinx of black quartz", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95",
                                 "\xE4\xBD\xA0\xE5\xA5\xBD", "\xC3\xA9", "ABCDE"})
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
}

TEST(Examples, ProtectedFilesEqualThePlainOneOnceDecrypted)
{
    TempDir dir;
    const std::string prefix = dir.file("sec");
    // The demo writes the prefix followed by -plain.pdf, -40.pdf and -128.pdf.
    auto r = testsupport::Run({ZANDREL_SECURE_DEMO, prefix});
    if (r.exitCode != 0 && r.output.find("No TrueType face") != std::string::npos)
        GTEST_SKIP() << "fonts are not installed: " << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string plain = prefix + "-plain.pdf";
    const auto plainVerdict = testsupport::QpdfCheck(plain);
    EXPECT_TRUE(plainVerdict.ok) << plainVerdict.output;
    EXPECT_GT(plainVerdict.programs, 0);
    // The plain file's first page at 40 dots per inch is kept to compare with each locked file's
    // render.
    const auto plainPicture = testsupport::Run({"pdftoppm", "-r", "40", "-f", "1", "-l", "1", plain});
    // Every stream (contents, images, font programs, CMaps) decoded: a
    // sorted list of their data, compared between two files.
    const std::string compare = R"PY(
import json, subprocess, sys
def streams(path, pw):
    out = subprocess.run(['qpdf', '--password=' + pw, '--json', '--json-stream-data=inline',
                          '--decode-level=generalized', path], capture_output=True, check=True).stdout
    objs = json.loads(out)['qpdf'][1]
    return sorted(v['stream']['data'] for v in objs.values() if isinstance(v, dict) and 'stream' in v)
a, b = streams(sys.argv[1], ''), streams(sys.argv[2], sys.argv[3])
print('streams', len(a), len(b), 'equal' if a == b else 'DIFFERENT')
)PY";
    // The script decodes every stream of both files through qpdf and compares sorted lists, so
    // object numbering and order do not matter. It prints both counts, then equal or DIFFERENT.
    const std::string script = dir.file("compare.py");
    testsupport::WriteFile(script, compare);
    // Both key lengths are tested, and each file is opened with both passwords.
    for (const char* bits : {"40", "128"}) {
        const std::string locked = prefix + "-" + bits + ".pdf";
        for (const char* password : {"user", "owner"}) {
            // Decrypted, the same font programs pass the sanitizer.
            auto check = testsupport::QpdfCheck(locked, password);
            EXPECT_TRUE(check.ok) << bits << password << check.output;
            // The decrypted file must have as many font programs checked as the plain one.
            EXPECT_EQ(check.programs, plainVerdict.programs) << bits << password;
        }
        // A wrong password must make qpdf fail.
        EXPECT_NE(testsupport::Run({"qpdf", "--check", "--password=wrong", locked}).exitCode, 0);
        auto show = testsupport::Run({"qpdf", "--show-encryption", "--password=user", locked});
        EXPECT_NE(show.output.find("print low resolution: allowed"), std::string::npos) << show.output;
        EXPECT_NE(show.output.find("modify anything: not allowed"), std::string::npos) << show.output;
        auto same = testsupport::Run({"/usr/bin/python3", script, plain, locked, "user"});
        EXPECT_NE(same.output.find("equal"), std::string::npos) << bits << same.output;
        // Not a vacuous comparison: two contents, two images, font programs
        // and a CMap at the least.
        int plainCount = 0, lockedCount = 0;
        // sscanf must read both counts from the script's output. Requiring at least seven streams
        // keeps the comparison from passing on empty lists.
        ASSERT_EQ(std::sscanf(same.output.c_str(), "streams %d %d", &plainCount, &lockedCount), 2) << same.output;
        EXPECT_GE(plainCount, 7) << same.output;
        EXPECT_EQ(same.output.find("DIFFERENT"), std::string::npos) << bits << same.output;
        // Rendered with the user password: the same pixels.
        auto picture = testsupport::Run({"pdftoppm", "-upw", "user", "-r", "40", "-f", "1", "-l", "1", locked});
        EXPECT_EQ(picture.exitCode, 0);
        // The whole raw output of the two runs is compared byte for byte.
        EXPECT_TRUE(picture.output == plainPicture.output) << bits;
    }
}

TEST(Examples, EmfDemoTranslatesItsDrawings)
{
    TempDir dir;
    auto r = testsupport::Run({ZANDREL_EMF_DEMO, dir.file("emf.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto verdict = testsupport::QpdfCheck(dir.file("emf.pdf"));
    EXPECT_TRUE(verdict.ok) << verdict.output;
    const std::string bytes = testsupport::ReadFile(dir.file("emf.pdf"));
    EXPECT_NE(bytes.find("/Type /Page"), std::string::npos);
    // Every page carries ink: each drawing was translated, not dropped.
    auto info = testsupport::Run({"pdfinfo", dir.file("emf.pdf")});
    // The page count is parsed from pdfinfo's Pages line; stoi skips the padding after the colon.
    const size_t at = info.output.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    const int pages = std::stoi(info.output.substr(at + 6));
    EXPECT_GE(pages, 3);
    for (int p = 1; p <= pages; ++p) {
        // A low resolution of 30 is enough to see whether anything was drawn.
        auto pic = testsupport::RenderPage(dir.file("emf.pdf"), p, 30);
        ASSERT_GT(pic.width, 0);
        bool ink = false;
        // Ink means any pixel that is not pure white, and both loops stop at the first one.
        for (int y = 0; y < pic.height && !ink; ++y)
            for (int x = 0; x < pic.width && !ink; ++x)
                ink = pic.At(x, y) != 0xFFFFFFu;
        EXPECT_TRUE(ink) << "page " << p;
    }
}
