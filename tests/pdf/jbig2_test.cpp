// JBIG2 stencil masks: every mask read back bit for bit by jbig2dec (from
// the streams pdfimages extracts) and by poppler, symbols shared between
// masks, rollback, encryption and one-pass writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/ccitt.h"
#include "pdf/images/jbig2.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

using namespace pdf;
using testsupport::ReadFile;

using testsupport::TempDir;

namespace {

bool HaveDecoders()
{
    return testsupport::HaveTool("jbig2dec") && testsupport::HaveTool("pdfimages") &&
           testsupport::HaveTool("pdftoppm") && testsupport::HaveTool("qpdf") && testsupport::HaveTool("mutool");
}

TBitmap Blank(int w, int h)
{
    // Starts a 1-bit canvas of w by h pixels; the helpers below only ever add bits to it with
    // SetBit.
    return TBitmap(w, h, TPixelFormat::pf1bit);
}

void SetBit(TBitmap& b, int x, int y)
{
    // Pixels are packed most significant bit first: for x = 10 the bit lands in byte 1 (10 >> 3)
    // under the mask 0x80 >> 2 = 0x20.
    b.Row(y)[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
}

bool Get(const TBitmap& b, int x, int y)
{
    // Reads back the bit that SetBit sets, with the same byte and bit order, so 1 means a set
    // pixel.
    return (b.Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

TBitmap Random(int w, int h, double density, unsigned seed)
{
    TBitmap b = Blank(w, h);
    // The seed is fixed, so the same arguments always give the same bitmap. That is why a case's
    // make() can be called a second time and still match the mask written the first time.
    std::mt19937 rng(seed);
    std::bernoulli_distribution on(density);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (on(rng))
                SetBit(b, x, y);
    return b;
}

// A letter-like shape: a ring with a stem, 14 x 20 pixels.
void Glyph(TBitmap& b, int x0, int y0, int variant = 0)
{
    // The ring is every pixel whose squared distance from (6, 12) lies in 20..42. For example, (6,
    // 6) gives dy = -6 and 36, so it is set. Columns 11 and 12 form the stem down the full 20
    // rows.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 14; ++x) {
            const int dx = x - 6, dy = y - 12;
            const int r2 = dx * dx + dy * dy;
            if ((r2 >= 20 && r2 <= 42) || (x >= 11 && x <= 12))
                SetBit(b, x0 + x, y0 + y);
        }
    // Variants differ from the plain glyph by one pixel, touching it.
    if (variant == 1)
        SetBit(b, x0 + 6, y0 + 8);
    if (variant == 2)
        SetBit(b, x0 + 10, y0 + 0);
    // Twenty more: a pixel right of the stem, at height variant - 3.
    if (variant >= 3)
        SetBit(b, x0 + 13, y0 + variant - 3);
}

// Lays glyphs on a grid, starting at (3, 4) and stepping pitchX and pitchY. variantAt(line, col)
// picks each glyph's variant. The loop bounds keep a whole glyph, plus the column-13 pixel, inside
// the bitmap. For w = 600 and pitchX = 17, x runs 3, 20, ..., 581, which is 35 columns, since 598
// + 16 is not below 600.
TBitmap Text(int w, int h, int pitchX, int pitchY, std::function<int(int, int)> variantAt)
{
    TBitmap b = Blank(w, h);
    int line = 0;
    for (int y = 4; y + 24 < h; y += pitchY, ++line) {
        int col = 0;
        for (int x = 3; x + 16 < w; x += pitchX, ++col)
            Glyph(b, x, y, variantAt(line, col));
    }
    return b;
}

// A 1-bit bitmap read from a PBM file (as pdftoppm -mono writes them).
TBitmap ReadPbm(const std::string& bytes)
{
    // The read position, shared by token() and the raster copy that follows.
    size_t at = 0;
    auto token = [&]() {
        // Skips whitespace and '#' comments, a comment running to the end of its line, then
        // returns the next run of non-space bytes.
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                at = bytes.find('\n', at);
            ++at;
        }
        size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    // Only binary P4 is read; anything else comes back as a blank 1 by 1 bitmap.
    if (token() != "P4")
        return TBitmap(1, 1, TPixelFormat::pf1bit);
    const int w = std::stoi(token()), h = std::stoi(token());
    // Steps over the single whitespace byte that ends the header, so that at points at the first
    // raster byte.
    ++at;
    TBitmap b = Blank(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(b.Row(y), bytes.data() + at + size_t(y) * b.RowBytes(), b.RowBytes());
    return b;
}

// The pixels of a PBM file against a bitmap's (inverted: PBM's 1 is the
// bitmap's 0); padding bits are nobody's business.
bool SamePixels(const std::string& pbm, const TBitmap& b, bool invert = false)
{
    // The PBM is rebuilt as a bitmap first, so the sizes can be compared before any pixel is.
    const TBitmap read = ReadPbm(pbm);
    if (read.Width() != b.Width() || read.Height() != b.Height())
        return false;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (Get(read, x, y) != (Get(b, x, y) != invert))
                return false;
    return true;
}

// What WriteMasks produced: the file and the masks in the order their images appear, which
// ExpectDecodesExactly pairs with pdfimages' numbering.
struct Written {
    std::string path;
    std::vector<TBitmap> masks;  // in the order of the document's images
};

// One page per mask, the page exactly the mask's size at 72 dpi, the mask
// drawn over the whole page in black.
struct Options {
    // Turns on the document's one-pass writing.
    bool onePass = false;
    // When set, the document is protected with the user password "user" and the owner password
    // "owner".
    bool encrypt = false;
    TPDFEncryption encryption = TPDFEncryption::AES128;
};

// Codes each mask as JBIG2 against doc, so later masks can reuse the earlier ones' symbols, then
// adds it as a stencil mask and draws it over its own page. If bytes is given, it collects each
// coded mask's Bytes() in mask order.
Written WriteMasks(const TempDir& dir, const std::string& name, const std::vector<TBitmap>& masks,
                   const Options& o = {}, std::vector<size_t>* bytes = nullptr)
{
    Written w;
    w.path = dir.file(name);
    TPDFDocument doc;
    doc.SetFileName(w.path);
    doc.SetOnePass(o.onePass);
    if (o.encrypt) {
        doc.SetProtectionEnabled(true);
        doc.SetProtectionEncryption(o.encryption);
        doc.SetUserPassword("user");
        doc.SetOwnerPassword("owner");
    }
    doc.StartDocument();
    for (size_t i = 0; i < masks.size(); ++i) {
        // StartDocument already provides the first page, so a page is added only for the second
        // mask onwards.
        if (i > 0)
            doc.AddPage();
        TPDFPage* page = doc.CurrentPage();
        // 300 dpi, within the sides a page may have.
        const double pw = std::clamp(masks[i].Width() * 0.24, 3.0, 14400.0);
        const double ph = std::clamp(masks[i].Height() * 0.24, 3.0, 14400.0);
        page->SetPageWidth(pw);
        page->SetPageHeight(ph);
        TCodedMask coded(masks[i], TMaskCoding::mcJBIG2, doc);
        if (bytes)
            bytes->push_back(coded.Bytes());
        const int index = doc.AddStencilMask(std::move(coded));
        // The image is stretched over the whole page, so a 300 dpi render puts one mask pixel on
        // one device pixel where the sides are whole points.
        page->DrawImage(index, 0, 0, pw, ph);
        w.masks.push_back(masks[i]);
    }
    doc.FinishDocument();
    return w;
}

// Every image of the file through jbig2dec (its page and globals streams as
// pdfimages extracts them) and through poppler's own decoder (pdfimages'
// PBM of the decoded samples, where a stencil's painting 0 shows as 1).
void ExpectDecodesExactly(const TempDir& dir, const Written& w, const std::string& password = "")
{
    std::vector<std::string> pass;
    if (!password.empty())
        pass = {"-upw", password};
    const std::string raw = dir.file("raw"), decoded = dir.file("dec");
    std::filesystem::create_directories(raw);
    std::filesystem::create_directories(decoded);
    // The first run, with -all, keeps the JBIG2 streams as stored, page data as .jb2e and globals
    // as .jb2g. The second run, without it, writes poppler's decoded samples as PBM.
    std::vector<std::string> all = {"pdfimages", "-all"};
    all.insert(all.end(), pass.begin(), pass.end());
    all.insert(all.end(), {w.path, raw + "/m"});
    ASSERT_EQ(testsupport::Run(all).exitCode, 0);
    std::vector<std::string> pbm = {"pdfimages"};
    pbm.insert(pbm.end(), pass.begin(), pass.end());
    pbm.insert(pbm.end(), {w.path, decoded + "/m"});
    ASSERT_EQ(testsupport::Run(pbm).exitCode, 0);
    for (size_t i = 0; i < w.masks.size(); ++i) {
        char n[32];
        // pdfimages numbers its images from 000 in three digits. With one image per page, image i
        // is w.masks[i].
        std::snprintf(n, sizeof n, "%03zu", i);
        const std::string page = raw + "/m-" + n + ".jb2e";
        ASSERT_TRUE(testsupport::FileExists(page)) << "image " << i << " is not JBIG2";
        std::string globals = raw + "/m-" + n + ".jb2g";
        // A mask whose stream has no globals file is decoded with an empty globals input.
        if (!testsupport::FileExists(globals))
            globals = "/dev/null";
        const std::string out = dir.file("jbig2dec.pbm");
        const auto r = testsupport::Run({"jbig2dec", "-e", "-t", "pbm", "-o", out, globals, page});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // jbig2dec's PBM must match the mask directly. Poppler's PBM must match it inverted, as
        // the header comment explains.
        EXPECT_TRUE(SamePixels(ReadFile(out), w.masks[i])) << "jbig2dec, image " << i;
        EXPECT_TRUE(SamePixels(ReadFile(decoded + "/m-" + std::string(n) + ".pbm"), w.masks[i], true))
            << "poppler, image " << i;
        std::filesystem::remove(page);
    }
}

void ExpectReadersAccept(const std::string& path, const std::string& password = "")
{
    // qpdf checks the file's structure. mutool must then draw every page at 20 dpi with exit code
    // 0 and print no line containing "error".
    const auto verdict = testsupport::QpdfCheck(path, password);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    std::vector<std::string> argv = {"mutool", "draw", "-q", "-r", "20", "-o", path + ".png"};
    if (!password.empty())
        argv.insert(argv.end(), {"-p", password});
    argv.push_back(path);
    const auto r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;
}

// A named case whose bitmap is made by a factory, so that each case can be built again for its
// single-mask document.
struct Case {
    const char* name;
    std::function<TBitmap()> make;
};

}  // namespace

TEST(JBIG2, EveryMaskDecodesToItsOwnBits)
{
    if (!HaveDecoders())
        GTEST_SKIP() << "jbig2dec, poppler-utils, qpdf or mutool missing";
    const std::vector<Case> cases = {
        {"random 30%", [] { return Random(203, 77, 0.3, 1); }},
        {"random 3%", [] { return Random(640, 300, 0.03, 2); }},
        {"empty", [] { return Blank(100, 50); }},
        {"all black", [] {
             TBitmap b = Blank(97, 41);
             for (int y = 0; y < 41; ++y)
                 for (int x = 0; x < 97; ++x)
                     SetBit(b, x, y);
             return b;
         }},
        {"one pixel", [] { TBitmap b = Blank(1, 1); SetBit(b, 0, 0); return b; }},
        {"one pixel in a field", [] { TBitmap b = Blank(300, 200); SetBit(b, 299, 199); return b; }},
        {"20000 wide", [] {
             TBitmap b = Random(20000, 24, 0.01, 3);
             Glyph(b, 19980, 2);
             Glyph(b, 0, 3);
             return b;
         }},
        {"many identical glyphs", [] { return Text(800, 400, 17, 26, [](int, int) { return 0; }); }},
        {"glyphs one pixel apart", [] { return Text(600, 300, 17, 26, [](int l, int c) { return (l + c) % 3; }); }},
        {"a rule and a big shape", [] {
             TBitmap b = Text(1600, 700, 17, 26, [](int, int) { return 0; });
             for (int x = 5; x < 1595; ++x)
                 for (int y = 650; y < 653; ++y)
                     SetBit(b, x, y);
             for (int y = 100; y < 600; ++y)
                 for (int x = 900; x < 1500; ++x)
                     if ((x - 1200) * (x - 1200) + (y - 350) * (y - 350) < 250 * 250)
                         SetBit(b, x, y);
             return b;
         }},
    };
    TempDir dir;
    std::vector<TBitmap> masks;
    for (const Case& c : cases)
        masks.push_back(c.make());
    // All in one document: the later masks share the earlier ones' symbols.
    const Written w = WriteMasks(dir, "table.pdf", masks);
    ExpectReadersAccept(w.path);
    ExpectDecodesExactly(dir, w);

    // And each alone, where its own symbols are all it has.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir one;
        // A fresh directory and document, so this mask's decoding depends on nothing coded before
        // it.
        const Written w1 = WriteMasks(one, "one.pdf", {c.make()});
        ExpectDecodesExactly(one, w1);
    }
}

TEST(JBIG2, PopplerAndMutoolPaintTheSetBitsOnThePage)
{
    if (!HaveDecoders())
        GTEST_SKIP() << "jbig2dec, poppler-utils, qpdf or mutool missing";
    TempDir dir;
    // Sides in whole points at 300 dpi, so that pixels meet pixels.
    const TBitmap mask = Text(300, 125, 17, 26, [](int l, int c) { return (l * 7 + c) % 3; });
    const Written w = WriteMasks(dir, "paint.pdf", {mask});
    const auto picture = testsupport::RenderPage(w.path, 1, 300);
    ASSERT_EQ(picture.width, mask.Width());
    ASSERT_EQ(picture.height, mask.Height());
    int wrong = 0;
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x)
            wrong += (picture.At(x, y) == 0x000000) != Get(mask, x, y);
    EXPECT_EQ(wrong, 0);
    // And mutool's reader, drawn to one bit.
    const std::string pbm = dir.file("mutool.pbm");
    // mutool's one-bit PBM marks painted pixels with 1, so it is compared without inverting.
    const auto r = testsupport::Run({"mutool", "draw", "-q", "-r", "300", "-c", "mono", "-o", pbm, w.path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(SamePixels(ReadFile(pbm), mask));
}

TEST(JBIG2, MasksOfADocumentShareSymbolsAndStayDistinctByOnePixel)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("share.pdf"));
    doc.StartDocument();
    const TBitmap plain = Text(800, 400, 17, 26, [](int, int) { return 0; });
    TCodedMask first(plain, TMaskCoding::mcJBIG2, doc);
    // The glyph, and a one-pixel filler: a region needs two symbols to
    // number them by a code of at least one bit.
    const size_t symbolsAfterFirst = doc.JBIG2Symbols().SymbolCount();
    EXPECT_EQ(symbolsAfterFirst, 2u);
    // The same glyphs again: nothing new, a text region only.
    TCodedMask second(plain, TMaskCoding::mcJBIG2, doc);
    EXPECT_EQ(doc.JBIG2Symbols().SymbolCount(), symbolsAfterFirst);
    // The second coding adds no symbols, so its byte count is below the first's, which included
    // the new symbols.
    EXPECT_LT(second.Bytes(), first.Bytes());
    // Variants one pixel off are symbols of their own, never the plain one.
    TCodedMask third(Text(800, 400, 17, 26, [](int l, int c) { return (l + c) % 3; }), TMaskCoding::mcJBIG2, doc);
    // Variants 1 and 2 each become a new symbol. Variant 0 is the plain glyph and is already
    // known.
    EXPECT_EQ(doc.JBIG2Symbols().SymbolCount(), symbolsAfterFirst + 2);
    doc.AddStencilMask(std::move(first));
    doc.AddStencilMask(std::move(second));
    doc.AddStencilMask(std::move(third));
    doc.FinishDocument();
    const std::string bytes = ReadFile(dir.file("share.pdf"));
    // Each of the three masks refers to a /JBIG2Globals stream.
    EXPECT_EQ(testsupport::CountOf(bytes, "/JBIG2Globals"), 3);
    // JBIG2 needs PDF 1.4: the header, written before, is raised to it.
    EXPECT_EQ(bytes.compare(0, 8, "%PDF-1.4"), 0) << bytes.substr(0, 8);
}

TEST(JBIG2, ARegionRefersToFourDictionariesAtMostAndRecodesTheRest)
{
    if (!HaveDecoders())
        GTEST_SKIP() << "jbig2dec, poppler-utils, qpdf or mutool missing";
    // Seven masks with two glyphs of their own each, then one with all
    // fourteen: it refers to three of the seven dictionaries and to its own,
    // which codes the glyphs of the other four again.
    std::vector<TBitmap> masks;
    // Mask i uses variants 3 + 2i and 4 + 2i, alternating by column. For i = 0 that is 3 and 4,
    // and for i = 6 it is 15 and 16, so the seven masks hold fourteen distinct variants, two per
    // dictionary.
    for (int i = 0; i < 7; ++i)
        masks.push_back(Text(600, 300, 17, 26, [i](int, int c) { return 3 + 2 * i + c % 2; }));
    // (l * 31 + c) % 14 takes all fourteen values across the grid, so the last mask uses every
    // variant, 3 to 16.
    masks.push_back(Text(600, 300, 17, 26, [](int l, int c) { return 3 + (l * 31 + c) % 14; }));
    {
        TempDir dir;
        TPDFDocument doc;
        doc.SetFileName(dir.file("count.pdf"));
        doc.StartDocument();
        for (size_t i = 0; i + 1 < masks.size(); ++i)
            TCodedMask(masks[i], TMaskCoding::mcJBIG2, doc);
        const size_t known = doc.JBIG2Symbols().SymbolCount();
        EXPECT_EQ(doc.JBIG2Symbols().DictionaryCount(), 7u);
        TCodedMask last(masks.back(), TMaskCoding::mcJBIG2, doc);
        // Eight new symbols are the two glyphs of each of the four dictionaries it does not refer
        // to, coded again in its own dictionary.
        EXPECT_EQ(doc.JBIG2Symbols().SymbolCount(), known + 8);
        EXPECT_EQ(doc.JBIG2Symbols().DictionaryCount(), 8u);
        // Nothing is written here; the file itself is made by WriteMasks below.
        doc.Abort();
    }
    TempDir dir;
    const Written w = WriteMasks(dir, "four.pdf", masks);
    ExpectReadersAccept(w.path);
    ExpectDecodesExactly(dir, w);
}

TEST(JBIG2, ManyIdenticalGlyphsCodeFarSmallerThanGroup4)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("small.pdf"));
    doc.StartDocument();
    // One glyph in seven is variant 1 and the rest are plain, so the page holds just two distinct
    // glyphs repeated.
    const TBitmap page = Text(2400, 3000, 17, 26, [](int l, int c) { return (l * 5 + c) % 7 == 0 ? 1 : 0; });
    // Built without a document, the mask is coded as Group 4, as the Coding() check below
    // confirms.
    const TCodedMask g4(page);
    const TCodedMask jbig2(page, TMaskCoding::mcJBIG2, doc);
    EXPECT_EQ(g4.Coding(), TMaskCoding::mcGroup4);
    EXPECT_EQ(jbig2.Coding(), TMaskCoding::mcJBIG2);
    // Bytes() counts the new symbols too, all the globals hold.
    EXPECT_GT(doc.JBIG2Symbols().GlobalsBytes(), 0u);
    EXPECT_GT(jbig2.Bytes(), doc.JBIG2Symbols().GlobalsBytes());
    // The JBIG2 coding, globals included, must be at least ten times smaller than Group 4.
    EXPECT_LT(jbig2.Bytes() * 10, g4.Bytes()) << jbig2.Bytes() << " vs " << g4.Bytes();
    doc.Abort();
}

TEST(JBIG2, RollbackLeavesTheGlobalsAsBefore)
{
    TempDir dir;
    TPDFDocument doc;
    doc.SetFileName(dir.file("roll.pdf"));
    doc.StartDocument();
    const TBitmap kept = Text(400, 200, 17, 26, [](int, int) { return 0; });
    TCodedMask keep(kept, TMaskCoding::mcJBIG2, doc);
    doc.AddStencilMask(std::move(keep));
    // A copy of the global bytes as they stand with only the kept mask's symbols, for the
    // byte-for-byte comparison after rollback.
    const std::vector<std::uint8_t> before = doc.JBIG2Symbols().Globals();
    const size_t symbolsBefore = doc.JBIG2Symbols().SymbolCount();

    const auto mark = doc.MarkJBIG2Symbols();
    const TBitmap variants = Text(400, 200, 17, 26, [](int l, int c) { return (l + c) % 3; });
    TCodedMask a(variants, TMaskCoding::mcJBIG2, doc);
    // Coded after the mark, b shares a's new symbols.
    TCodedMask b(variants, TMaskCoding::mcJBIG2, doc);
    EXPECT_GT(doc.JBIG2Symbols().SymbolCount(), symbolsBefore);
    // b costs fewer bytes because a already added the variant symbols that b reuses.
    EXPECT_LT(b.Bytes(), a.Bytes());
    doc.RollbackJBIG2Symbols(mark);
    EXPECT_EQ(doc.JBIG2Symbols().SymbolCount(), symbolsBefore);
    // Rolling back to the mark must restore both the symbol count and the exact global bytes.
    EXPECT_TRUE(doc.JBIG2Symbols().Globals() == before);
    // Dropped masks cannot come back.
    EXPECT_NE(testsupport::MessageOf([&] { doc.AddStencilMask(std::move(a)); }).find("rollback"), std::string::npos);

    // What an added mask uses cannot be rolled back.
    const auto mark2 = doc.MarkJBIG2Symbols();
    TCodedMask c(Random(300, 200, 0.02, 8), TMaskCoding::mcJBIG2, doc);
    doc.AddStencilMask(std::move(c));
    // c has been added to the document, so rolling back past its symbols must be refused with a
    // message saying they are in use.
    EXPECT_NE(testsupport::MessageOf([&] { doc.RollbackJBIG2Symbols(mark2); }).find("in use"), std::string::npos);
    // Draws image 0, the kept mask, which is the image the finished file's check relies on.
    doc.CurrentPage()->DrawImage(0, 0, 0, 400, 200);
    doc.FinishDocument();
    // Writing needs no external tools; only the readers' check is skipped when they are absent.
    if (HaveDecoders())
        ExpectReadersAccept(dir.file("roll.pdf"));
}

TEST(JBIG2, MasksOfAnotherDocumentAreRefused)
{
    TempDir dir;
    TPDFDocument one, two;
    one.SetFileName(dir.file("1.pdf"));
    two.SetFileName(dir.file("2.pdf"));
    one.StartDocument();
    two.StartDocument();
    // The mask is coded against one's symbols, so two must refuse it with a message about another
    // document.
    TCodedMask mask(Random(50, 50, 0.2, 9), TMaskCoding::mcJBIG2, one);
    EXPECT_NE(testsupport::MessageOf([&] { two.AddStencilMask(std::move(mask)); }).find("another document"),
              std::string::npos);
    one.Abort();
    two.Abort();
    // Not before the document starts, and never for other pictures.
    TPDFDocument idle;
    // A document that has not been started cannot code a JBIG2 mask; MessageOf gives "(nothing
    // raised)" only when the call did not throw.
    EXPECT_NE(testsupport::MessageOf([&] { TCodedMask m(Random(8, 8, 0.5, 1), TMaskCoding::mcJBIG2, idle); }),
              "(nothing raised)");
    idle.SetFileName(dir.file("3.pdf"));
    idle.StartDocument();
    // JBIG2 as a general image coding is refused, since it is offered for stencil masks only.
    EXPECT_NE(testsupport::MessageOf([&] { idle.AddImage(Random(8, 8, 0.5, 1), icJBIG2); }).find("stencil masks only"),
              std::string::npos);
    idle.Abort();
}

TEST(JBIG2, EncryptedAndOnePassDocumentsDecode)
{
    if (!HaveDecoders())
        GTEST_SKIP() << "jbig2dec, poppler-utils, qpdf or mutool missing";
    const std::vector<TBitmap> masks = {
        Text(500, 200, 17, 26, [](int, int) { return 0; }),
        Text(500, 200, 17, 26, [](int l, int c) { return (l + c) % 2; }),
        Random(120, 90, 0.1, 4),
    };
    struct Mode {
        const char* name;
        Options options;
    };
    // Options fill in order onePass, encrypt, encryption. "one pass" leaves the default AES-128 in
    // place, but encrypt is false, so it is never used.
    const Mode modes[] = {
        {"one pass", {true, false}},
        {"AES-128", {false, true, TPDFEncryption::AES128}},
        {"RC4-128, one pass", {true, true, TPDFEncryption::RC4_128}},
        {"AES-256", {false, true, TPDFEncryption::AES256}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        TempDir dir;
        const Written w = WriteMasks(dir, "m.pdf", masks, m.options);
        // "user" is the user password WriteMasks sets whenever encrypt is on.
        const std::string password = m.options.encrypt ? "user" : "";
        ExpectReadersAccept(w.path, password);
        ExpectDecodesExactly(dir, w, password);
    }
}

// Realistic text masks: pages drawn by poppler at 300 dpi in one bit, from
// documents LibreOffice makes of corpus files.
TEST(JBIG2, CorpusPagesDecodeExactlyAndCodeSmallerThanGroup4)
{
    const std::string corpus = testsupport::CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "corpus absent";
    if (!HaveDecoders() || !testsupport::HaveTool("soffice"))
        GTEST_SKIP() << "LibreOffice or the decoders missing";
    TempDir dir;
    const std::vector<std::string> docs = {corpus + "/doc/poi_HeaderFooterProblematic.doc",
                                           corpus + "/doc/lo_chinese_lists_landscape.doc"};
    std::vector<TBitmap> pages;
    for (const std::string& d : docs) {
        // The office run uses a profile inside the temporary directory.
        const auto r = testsupport::Run({"soffice", "--headless", "-env:UserInstallation=file://" + dir.file("profile"),
                            "--convert-to", "pdf", "--outdir", dir.path(), d});
        const std::string pdf = dir.file(std::filesystem::path(d).stem().string() + ".pdf");
        ASSERT_TRUE(testsupport::FileExists(pdf)) << r.output;
        // Draws pages 1 and 2 in one bit at 300 dpi as PBM files prefixed p.
        ASSERT_EQ(testsupport::Run({"pdftoppm", "-mono", "-r", "300", "-f", "1", "-l", "2", pdf, dir.file("p")}).exitCode, 0);
        std::filesystem::remove(pdf);
        // Each PBM is read and then deleted, so the next document's scan of the directory finds
        // only its own pages.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".pbm") {
                pages.push_back(ReadPbm(ReadFile(e.path().string())));
                std::filesystem::remove(e.path());
            }
    }
    // Two documents of up to two pages each must yield at least three pages between them.
    ASSERT_GE(pages.size(), 3u);
    std::vector<size_t> bytes;
    const Written w = WriteMasks(dir, "corpus.pdf", pages, {}, &bytes);
    size_t jbig2 = 0, g4 = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        jbig2 += bytes[i];
        // The same page coded as Group 4, for the size comparison.
        g4 += TCodedMask(pages[i]).Bytes();
    }
    // The JBIG2 total must come to less than a third of the Group 4 total.
    EXPECT_LT(jbig2 * 3, g4) << jbig2 << " vs " << g4;
    ExpectReadersAccept(w.path);
    ExpectDecodesExactly(dir, w);
}
