// Text as people write it: UTF-8 lines shaped and ordered by the writer,
// drawn by poppler and set beside the same text as HarfBuzz's own hb-view
// draws it with the same face file; extraction in logical order; faces by
// file and the refusals of faces that cannot be embedded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/fontlayer.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;

namespace {

const std::string kNoto = "/usr/share/fonts/truetype/noto/";

bool Have(const std::string& file)
{
    return testsupport::FileExists(file);
}

// A grey picture, one byte a pixel, rows top-down.
struct Grey {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    int At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Binary PGM (P5) or PPM (P6), maxval 255; colour is averaged.
Grey ReadPnm(const std::string& bytes)
{
    Grey g;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    if ((magic != "P5" && magic != "P6") || maxval != 255 || g.w <= 0 || g.h <= 0)
        return {};
    const int channels = magic == "P6" ? 3 : 1;
    const std::string data = bytes.substr(static_cast<size_t>(in.tellg()));
    if (data.size() < static_cast<size_t>(g.w) * g.h * channels)
        return {};
    g.px.resize(static_cast<size_t>(g.w) * g.h);
    for (size_t i = 0; i < g.px.size(); ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += static_cast<unsigned char>(data[i * channels + c]);
        g.px[i] = static_cast<std::uint8_t>(sum / channels);
    }
    return g;
}

// The part of the picture inside the bounding box of its ink.
Grey CropToInk(const Grey& g)
{
    int x0 = g.w, y0 = g.h, x1 = -1, y1 = -1;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            if (g.At(x, y) < 160) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    Grey out;
    if (x1 < 0)
        return out;
    out.w = x1 - x0 + 1;
    out.h = y1 - y0 + 1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            out.px.push_back(static_cast<std::uint8_t>(g.At(x, y)));
    return out;
}

// Mean absolute difference, 0..1, after scaling a onto b's size (nearest).
double MeanDifference(const Grey& a, const Grey& b)
{
    double sum = 0;
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            const int ax = std::min(a.w - 1, x * a.w / b.w), ay = std::min(a.h - 1, y * a.h / b.h);
            sum += std::abs(a.At(ax, ay) - b.At(x, y));
        }
    return sum / (255.0 * b.w * b.h);
}

Grey RenderPdf(const TempDir& dir, const std::string& pdf)
{
    const std::string prefix = dir.file("page");
    const auto r = Run({"pdftoppm", "-r", "144", "-gray", "-singlefile", "-f", "1", "-l", "1", pdf, prefix});
    if (r.exitCode != 0)
        return {};
    return ReadPnm(ReadFile(prefix + ".pgm"));
}

// hb-view's picture of the text: the same face file, 80 pixels to the em
// (40 points at 144 dpi), black on white.
Grey RenderHbView(const TempDir& dir, const std::string& font, int index, const std::string& text)
{
    const std::string png = dir.file("hb.png");
    const auto r = Run({"hb-view", "--font-file=" + font, "--face-index=" + std::to_string(index), "--font-size=80",
                        "--margin=20", "--background=#FFFFFF", "--foreground=#000000", "-O", "png", "-o", png,
                        "--text=" + text});
    if (r.exitCode != 0)
        return {};
    const auto pnm = Run({"pngtopnm", png}, dir.file("pngtopnm.log"));
    return pnm.exitCode == 0 ? ReadPnm(pnm.output) : Grey {};
}

std::string PdfText(const std::string& pdf)
{
    auto r = Run({"pdftotext", "-enc", "UTF-8", pdf, "-"});
    std::string t = r.output;
    // poppler marks right-to-left lines with embedding controls (U+202A to
    // U+202E) around the text it puts in logical order.
    for (size_t at = 0; (at = t.find("\xE2\x80", at)) != std::string::npos;) {
        const auto third = static_cast<unsigned char>(at + 2 < t.size() ? t[at + 2] : 0);
        if (third >= 0xAA && third <= 0xAE)
            t.erase(at, 3);
        else
            at += 3;
    }
    while (!t.empty() && (t.back() == '\n' || t.back() == '\f' || t.back() == ' '))
        t.pop_back();
    return t;
}

std::string PdfFonts(const std::string& pdf)
{
    return Run({"pdffonts", pdf}).output;
}

class Shaping : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveTool("hb-view") || !testsupport::HaveTool("pngtopnm") ||
            !testsupport::HaveTool("pdftoppm"))
            GTEST_SKIP() << "hb-view, pngtopnm or pdftoppm missing (scripts/install-deps)";
    }
    // One line at 40 points, drawn by the writer into a file of its own.
    std::string Draw(const std::function<void(TPDFPage&)>& draw, const std::string& name = "t.pdf")
    {
        TPDFDocument doc;
        doc.SetFileName(dir.file(name));
        doc.StartDocument();
        draw(*doc.CurrentPage());
        doc.FinishDocument();
        return dir.file(name);
    }
    TempDir dir;
};

struct Line {
    const char* name;
    std::string font;
    int index;
    const char* text;
    // poppler reverses the characters of a right-to-left cluster given as
    // /ActualText (vowel points on a letter whose glyph no character maps
    // to): those lines are compared as pictures only.
    bool popplerExtracts = true;
};

}  // namespace

// Each script as HarfBuzz's own tool draws it with the same face file: the
// two pictures, cut to their ink and brought to one size, differ little;
// reversed, unjoined or misplaced glyphs differ far more. pdftotext reads the
// text back in its logical order. (hb-view shapes one run and knows no
// bidirectional order, so the lines are of one direction, and each face has
// every character of its line.)
TEST_F(Shaping, ScriptsLookAsHarfBuzzDrawsThemAndExtractInLogicalOrder)
{
    const Line lines[] = {
        {"Hebrew", kNoto + "NotoSansHebrew-Regular.ttf", 0, "שלום עולם"},
        {"Hebrew with points", kNoto + "NotoSansHebrew-Regular.ttf", 0, "שָׁלוֹם עוֹלָם", false},
        {"Arabic", kNoto + "NotoSansArabic-Regular.ttf", 0, "مرحبا بالعالم لا إله إلا الله"},
        {"Devanagari", kNoto + "NotoSansDevanagari-Regular.ttf", 0, "नमस्ते हिन्दी क्षत्रिय"},
        {"Thai", kNoto + "NotoSansThai-Regular.ttf", 0, "สวัสดีชาวโลก ที่นี่"},
        {"Vietnamese", kNoto + "NotoSans-Regular.ttf", 0, "Tiếng Việt có dấu"},
        {"Latin ligatures and kerning", kNoto + "NotoSans-Regular.ttf", 0, "AVATAR office Wave"},
        {"CJK", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0, "你好，世界。中文"},
        {"Emoji", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", 0, "☺😀🎉✌"},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        if (!Have(line.font)) {
            ADD_FAILURE() << line.font << " missing (scripts/install-deps)";
            continue;
        }
        const std::string pdf = Draw([&](TPDFPage& p) {
            p.SelectFontFile(line.font, line.index, 40);
            p.DrawUtf8Text(20, 20, 0, line.text);
        });
        if (line.popplerExtracts) {
            EXPECT_EQ(PdfText(pdf), line.text);
        }
        const Grey ours = CropToInk(RenderPdf(dir, pdf));
        const Grey theirs = CropToInk(RenderHbView(dir, line.font, line.index, line.text));
        ASSERT_GT(ours.w, 0);
        ASSERT_GT(theirs.w, 0);
        if (std::getenv("ZANDREL_KEEP_PICTURES")) {
            auto save = [&](const Grey& g, const std::string& name) {
                std::string pgm = "P5\n" + std::to_string(g.w) + " " + std::to_string(g.h) + "\n255\n";
                pgm.append(g.px.begin(), g.px.end());
                testsupport::WriteFile(std::string(std::getenv("ZANDREL_KEEP_PICTURES")) + "/" + name, pgm);
            };
            save(ours, std::string(line.name) + "-ours.pgm");
            save(theirs, std::string(line.name) + "-hb.pgm");
        }
        // The same extent, to a few per cent, and the same ink.
        EXPECT_NEAR(static_cast<double>(ours.w) / ours.h, static_cast<double>(theirs.w) / theirs.h,
                    0.04 * theirs.w / theirs.h);
        EXPECT_LT(MeanDifference(ours, theirs), 0.06);
    }
}

// The check above can fail: the same Hebrew drawn left to right (each
// letter on its own, as an unshaped writer would) is far from hb-view's.
TEST_F(Shaping, TheComparisonTellsUnorderedTextApart)
{
    const std::string font = kNoto + "NotoSansHebrew-Regular.ttf";
    ASSERT_TRUE(Have(font));
    const std::string text = "שלום עולם";
    const std::string pdf = Draw([&](TPDFPage& p) {
        p.SelectFontFile(font, 0, 40);
        p.DrawWideText(20, 20, 0, u"שלום עולם");
    });
    const Grey ours = CropToInk(RenderPdf(dir, pdf));
    const Grey theirs = CropToInk(RenderHbView(dir, font, 0, text));
    ASSERT_GT(ours.w, 0);
    EXPECT_GT(MeanDifference(ours, theirs), 0.1);
}

// Mixed directions, numbers inside right-to-left text, combining marks and
// a ZWJ sequence read back in the order they were written.
TEST_F(Shaping, MixedLinesExtractInLogicalOrder)
{
    const char* const texts[] = {
        "Hello שלום world",
        "עברית English מילים",
        "שלום (עולם) 123",
        "café e\xCC\x81 n\xCC\x83",  // precomposed and combining accents
        "Tag 👨\u200D👩\u200D👧 end",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string pdf = Draw([&](TPDFPage& p) {
            p.SelectFont("DejaVu Sans", 0, 20, 0);
            p.DrawUtf8Text(20, 20, 0, text);
        });
        std::string got = PdfText(pdf), want = text;
        // Joiners draw nothing, and poppler places the spaces around a
        // run of the other direction by its own rule (it puts both before
        // "שלום" in the first line): the letters are compared, in order.
        for (std::string* s : {&got, &want}) {
            for (size_t at; (at = s->find("\u200D")) != std::string::npos;)
                s->erase(at, 3);
            s->erase(std::remove(s->begin(), s->end(), ' '), s->end());
        }
        EXPECT_EQ(got, want);
    }
}

// A line is as wide as it is drawn, and its width is what was measured.
TEST_F(Shaping, WidthIsTheShapedAdvance)
{
    const std::string font = kNoto + "NotoSans-Regular.ttf";
    ASSERT_TRUE(Have(font));
    double plain = 0, kerned = 0;
    Draw([&](TPDFPage& p) {
        p.SelectFontFile(font, 0, 100);
        plain = p.Utf8TextWidth("AA");
        kerned = p.Utf8TextWidth("AV");
        EXPECT_GT(p.Utf8TextWidth("AVAVAV"), 0);
        EXPECT_EQ(p.Utf8TextWidth(""), 0);
    });
    // Noto Sans kerns A against V: the pair is narrower than twice A.
    EXPECT_LT(kerned, plain - 1);
}

// Invalid UTF-8, an encoded surrogate and a value past U+10FFFF each become
// one U+FFFD; the line is drawn and the file is valid.
TEST_F(Shaping, InvalidUtf8BecomesReplacementCharacters)
{
    const std::string bad = std::string("a\xFF") + "b\xED\xA0\x80" + "c\xF4\x90\x80\x80" + "d\xE2\x82";
    const std::string pdf = Draw([&](TPDFPage& p) {
        p.SelectFont("DejaVu Sans", 0, 20, 0);
        p.DrawUtf8Text(20, 20, 0, bad);
    });
    EXPECT_EQ(PdfText(pdf), "a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFDd\uFFFD");
}

// A line longer than the limit is refused by name before anything is drawn.
TEST_F(Shaping, HugeLineIsRefused)
{
    TPDFDocument doc;
    doc.SetFileName(dir.file("huge.pdf"));
    doc.StartDocument();
    TPDFPage& p = *doc.CurrentPage();
    p.SelectFont("DejaVu Sans", 0, 20, 0);
    const std::string huge(100u << 20, 'x');
    const std::string message = MessageOf([&] { p.DrawUtf8Text(20, 20, 0, huge); });
    EXPECT_NE(message.find("over the limit"), std::string::npos) << message;
    EXPECT_EQ(p.Content().find("TJ"), std::string::npos);
    p.DrawUtf8Text(20, 20, 0, "still fine");
    doc.FinishDocument();
    EXPECT_EQ(PdfText(dir.file("huge.pdf")), "still fine");
}

// Before the fix, a face without Latin letters left "ABC xyz 123" blank
// (its 8-bit form has no glyphs for them). Now those characters fall back
// like any other: they are drawn, from another face, by every text call.
TEST_F(Shaping, EightBitCharactersFallBackToo)
{
    ASSERT_FALSE(ListTrueTypeFaces("Noto Sans Hebrew").empty());
    const std::string pdf = Draw([&](TPDFPage& p) {
        p.SelectFont("Noto Sans Hebrew", 0, 40, 0);
        p.DrawText(20, 20, 0, "ABC xyz 123");
        p.DrawWideText(20, 120, 0, u"ABC xyz 123");
        p.DrawUtf8Text(20, 220, 0, "ABC xyz 123");
    });
    const Grey page = RenderPdf(dir, pdf);
    ASSERT_GT(page.w, 0);
    // Ink in each of the three lines' bands (144 dpi: 2 pixels a point).
    for (int band : {0, 1, 2}) {
        int ink = 0;
        for (int y = 40 + band * 200; y < 40 + band * 200 + 90; ++y)
            for (int x = 30; x < 600; ++x)
                ink += page.At(x, y) < 128;
        EXPECT_GT(ink, 1500) << "line " << band;
    }
    EXPECT_EQ(PdfText(pdf), "ABC xyz 123\nABC xyz 123\nABC xyz 123");
}

// Emoji never come from the bitmap-only colour face, which cannot be
// embedded: from an outline face when one has them, else refused at the
// drawing call with the character and the face named.
TEST_F(Shaping, EmojiComeFromAnOutlineFaceOrAreRefused)
{
    const std::string pdf = Draw([&](TPDFPage& p) {
        p.SelectFont("DejaVu Sans", 0, 20, 0);
        p.DrawUtf8Text(20, 20, 0, "party 🎉");
        p.DrawWideText(20, 60, 0, u"party 🎉");
    });
    EXPECT_EQ(PdfText(pdf), "party 🎉\nparty 🎉");
    const std::string fonts = PdfFonts(pdf);
    EXPECT_EQ(fonts.find("Color"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Symbola"), std::string::npos) << fonts;

    // U+1FAE0 (melting face) is newer than Symbola: only the colour face has it.
    const TSystemFace only = AnyFaceForChar(0x1FAE0);
    if (only.family != "Noto Color Emoji")
        GTEST_SKIP() << "U+1FAE0 is not only in Noto Color Emoji here";
    TPDFDocument doc;
    doc.SetFileName(dir.file("refused.pdf"));
    doc.StartDocument();
    TPDFPage& p = *doc.CurrentPage();
    p.SelectFont("DejaVu Sans", 0, 20, 0);
    for (auto draw : {std::function<void()>([&] { p.DrawUtf8Text(20, 20, 0, "melting \U0001FAE0"); }),
                      std::function<void()>([&] { p.DrawWideText(20, 20, 0, u"melting \U0001FAE0"); })}) {
        const std::string message = MessageOf(draw);
        EXPECT_NE(message.find("U+1FAE0"), std::string::npos) << message;
        EXPECT_NE(message.find("Noto Color Emoji"), std::string::npos) << message;
        EXPECT_NE(message.find("bitmap-only"), std::string::npos) << message;
        EXPECT_NE(message.find("DejaVu Sans"), std::string::npos) << message;
    }
    // The document goes on and is written.
    p.DrawUtf8Text(20, 60, 0, "after");
    doc.FinishDocument();
    EXPECT_EQ(PdfText(dir.file("refused.pdf")), "after");
}

// Faces by file: each bad file or index is refused by what is wrong with
// it, and the selection stays as it was.
TEST_F(Shaping, SelectFontFileRefusesWhatItCannotEmbed)
{
    const std::string notFont = dir.file("not.ttf"), empty = dir.file("empty.ttf");
    testsupport::WriteFile(notFont, "This is plain text, not a font at all.\n");
    testsupport::WriteFile(empty, "");
    struct Case {
        std::string path;
        int index;
        const char* says;
    };
    std::vector<Case> cases = {
        {notFont, 0, "is not a font file"},
        {empty, 0, "is not a font file"},
        {dir.file("absent.ttf"), 0, "Cannot read"},
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 7, "out of range"},
        {kNoto + "NotoSans-Regular.ttf", 1, "out of range"},
        {kNoto + "NotoSans-Regular.ttf", -1, "negative"},
        {kNoto + "NotoColorEmoji.ttf", 0, "bitmap-only"},
    };
    for (const char* cff : {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                            "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"})
        if (Have(cff))
            cases.push_back({cff, 0, "CFF"});
    TPDFDocument doc;
    doc.SetFileName(dir.file("files.pdf"));
    doc.StartDocument();
    TPDFPage& p = *doc.CurrentPage();
    p.SelectFontFile(kNoto + "NotoSans-Regular.ttf", 0, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = MessageOf([&] { p.SelectFontFile(c.path, c.index, 30); });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // Still Noto Sans, still 20 points; a second face of a collection works.
    const double w = p.Utf8TextWidth("Hello");
    p.DrawUtf8Text(20, 20, 0, "Hello");
    p.SelectFontFile("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 1, 20);
    p.DrawUtf8Text(20, 60, 0, "中文");
    doc.FinishDocument();
    EXPECT_NEAR(w, 20 * 0.6 * 5, 15);
    const std::string fonts = PdfFonts(dir.file("files.pdf"));
    EXPECT_NE(fonts.find("Noto Sans"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos) << fonts;
}

// Face names: a name the system lacks, a path or a face it cannot embed is
// an error, unless the caller asks for a stand-in.
TEST_F(Shaping, UnknownFaceNamesAreErrorsUnlessSubstitutionIsAsked)
{
    TPDFDocument doc;
    doc.SetFileName(dir.file("names.pdf"));
    doc.StartDocument();
    TPDFPage& p = *doc.CurrentPage();
    EXPECT_NE(MessageOf([&] { p.SelectFont("No Such Face 42", 0, 12, 0); }).find("No face named"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { p.SelectFont(kNoto + "NotoSans-Regular.ttf", 0, 12, 0); }).find("SelectFontFile"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { p.SelectFont("Noto Color Emoji", 0, 12, 0); }).find("cannot embed"),
              std::string::npos);
    // Known names, stand-ins by metrics and the standard fonts pass.
    for (const char* name : {"Helvetica", "Times", "DejaVu Sans", "Arial"})
        EXPECT_EQ(MessageOf([&] { p.SelectFont(name, 0, 12, 0); }), "(nothing raised)") << name;
    p.SelectFont("No Such Face 42", 0, 12, 0, TFaceMatch::Substitute);
    p.DrawText(20, 20, 0, "stand-in");
    doc.FinishDocument();
    EXPECT_EQ(PdfText(dir.file("names.pdf")), "stand-in");
}
