// Layered page pictures: synthetic pages drawn with QPainter, written as
// one-page PDFs and checked from outside (qpdf, pdfimages, poppler's
// rendering, tesseract).
#include "office/layered.h"
#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ts = testsupport;

namespace {

constexpr int kDpi = 300;
// Nearly A4, in whole points that are whole pixels at 300 dpi (6 points are
// 25 pixels), so that a rendering lines up with the picture pixel for pixel.
constexpr int kA4W = 2475, kA4H = 3500;

const char* const kLines[] = {
    "The quick brown fox jumps over the lazy dog 0123456789",
    "Pack my box with five dozen liquor jugs, said Harriet.",
    "Sphinx of black quartz, judge my vow and seven zebras.",
};

QImage WhitePage()
{
    QImage page(kA4W, kA4H, QImage::Format_RGB32);
    page.fill(Qt::white);
    return page;
}

// Lines of 11-point text from top to bottom between the margins.
void DrawText(QImage& page, QRect area, QColor colour, int points = 11)
{
    QPainter p(&page);
    QFont font("Liberation Serif");
    font.setPixelSize(points * kDpi / 72);
    p.setFont(font);
    p.setPen(colour);
    const int step = font.pixelSize() * 3 / 2;
    int n = 0;
    for (int y = area.top() + step; y <= area.bottom(); y += step, ++n)
        p.drawText(area.left(), y, kLines[n % 3]);
}

// A smooth gradient with grain: many colours, no flat ground.
void DrawPhoto(QImage& page, QRect area)
{
    std::uint32_t seed = 12345;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const double u = double(x - area.left()) / area.width(), v = double(y - area.top()) / area.height();
            auto ch = [&](double c) { return std::clamp(static_cast<int>(c) + grain, 0, 255); };
            row[x] = qRgb(ch(40 + 180 * u), ch(90 + 120 * v), ch(200 - 150 * u * v));
        }
    }
}

struct Written {
    std::string path;
    office::TLayeredResult result;
    double seconds = 0;
    size_t bytes = 0;
};

Written Write(const ts::TempDir& dir, const std::string& name, const QImage& picture, int quality = 80,
              pdf::TMaskCoding coding = pdf::TMaskCoding::mcJBIG2)
{
    Written w;
    w.path = dir.file(name);
    pdf::TPDFDocument doc;
    doc.SetFileName(w.path);
    doc.StartDocument();
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetPageWidth(kA4W * 72 / kDpi);
    page.SetPageHeight(kA4H * 72 / kDpi);
    const auto start = std::chrono::steady_clock::now();
    w.result = office::DrawLayeredPicture(doc, page, picture, kDpi, 0, 0, page.PageWidth(), page.PageHeight(),
                                          quality, coding);
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    doc.FinishDocument();
    w.bytes = ts::ReadFile(w.path).size();
    const auto verdict = ts::QpdfCheck(w.path);
    EXPECT_TRUE(verdict.ok) << verdict.output;
    return w;
}

struct ListedImage {
    std::string type, enc;
    int width = 0, height = 0, bpc = 0, ppi = 0;
};

// pdfimages -list, one entry per image.
std::vector<ListedImage> ListImages(const std::string& path)
{
    const auto run = ts::Run({"pdfimages", "-list", path});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<ListedImage> images;
    std::istringstream lines(run.output);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2)
            continue;  // header and rule
        std::istringstream f(line);
        std::string pageNo, num, color, comp, interp, object, id;
        ListedImage im;
        f >> pageNo >> num >> im.type >> im.width >> im.height >> color >> comp >> im.bpc >> im.enc >> interp >>
            object >> id >> im.ppi;
        images.push_back(im);
    }
    return images;
}

// Full-resolution renderings go through pdftocairo: it places an image mask
// exactly where its matrix says, where pdftoppm without antialiasing may move
// the edges by a pixel.
QImage RenderCairo(const ts::TempDir& dir, const std::string& pdf, int dpi)
{
    const std::string out = dir.file("cairo");
    const auto run = ts::Run({"pdftocairo", "-r", std::to_string(dpi), "-png", "-singlefile", pdf, out});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return QImage(QString::fromStdString(out + ".png")).convertToFormat(QImage::Format_RGB32);
}

QImage ToImage(const ts::Picture& pic)
{
    QImage img(pic.width, pic.height, QImage::Format_RGB32);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            img.setPixel(x, y, pic.At(x, y));
    return img;
}

// Share of pixels of area whose channels all lie within tolerance.
double Agreement(const QImage& a, const QImage& b, QRect area, int tolerance)
{
    long good = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            good += std::abs(qRed(p) - qRed(q)) <= tolerance && std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
                    std::abs(qBlue(p) - qBlue(q)) <= tolerance;
        }
    return double(good) / all;
}

double MeanDifference(const QImage& a, const QImage& b, QRect area)
{
    double sum = 0;
    long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, n += 3) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / n;
}

// The rendering at 150 dpi beside the input brought to the same size; area
// in the input's pixels.
double MeanDifferenceAt150(const Written& w, const QImage& input, QRect area)
{
    const QImage rendered = ToImage(ts::RenderPage(w.path, 1, 150));
    const QImage reference =
        input.scaled(rendered.width(), rendered.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double fx = double(rendered.width()) / input.width(), fy = double(rendered.height()) / input.height();
    return MeanDifference(rendered, reference,
                          QRect(int(area.left() * fx), int(area.top() * fy), int(area.width() * fx) - 1,
                                int(area.height() * fy) - 1));
}

size_t JpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return static_cast<size_t>(bytes.size());
}

const QRect kTextArea(200, 200, 2080, 3100);

}  // namespace

TEST(LayeredPicture, BlackTextIsOneMaskThatRendersAsDrawnAndReads)
{
    ts::TempDir dir;
    QImage input = WhitePage();
    DrawText(input, kTextArea, Qt::black);
    const Written w = Write(dir, "text.pdf", input);
    std::printf("dense text page: %zu bytes, encoded in %.3f s\n", w.bytes, w.seconds);
    EXPECT_EQ(w.result.masks, 1);
    EXPECT_EQ(w.result.backgroundWidth, 0);
    const auto images = ListImages(w.path);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].type, "stencil");
    EXPECT_EQ(images[0].enc, "jbig2");
    EXPECT_EQ(images[0].bpc, 1);
    EXPECT_EQ(images[0].ppi, kDpi);
    // A picture still: nothing to select or copy.
    const auto text = ts::Run({"pdftotext", w.path, "-"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.output.find_first_not_of(" \n\f"), std::string::npos) << text.output.substr(0, 200);

    const QImage rendered = RenderCairo(dir, w.path, kDpi);
    ASSERT_GE(rendered.width(), kA4W);
    ASSERT_GE(rendered.height(), kA4H);
    const QRect page(0, 0, kA4W, kA4H);
    // Pixels fall on the side of the half-way mark they were drawn on, but
    // for a few at edges the renderer smooths its own way; only the
    // antialiased edges are off by more than a little.
    EXPECT_GT(Agreement(rendered, input, page, 127), 0.998);
    EXPECT_GT(Agreement(rendered, input, page, 16), 0.97);

    if (!ts::HaveTool("tesseract"))
        GTEST_SKIP() << "tesseract missing";
    ASSERT_EQ(ts::Run({"pdftoppm", "-r", "300", "-f", "1", "-l", "1", "-png", w.path, dir.file("t")}).exitCode, 0);
    const std::string read = ts::Run({"tesseract", dir.file("t-1.png"), "-"}).output;
    for (const char* word : {"quick brown fox", "liquor jugs", "black quartz"})
        EXPECT_NE(read.find(word), std::string::npos) << word << " in:\n" << read.substr(0, 400);
}

TEST(LayeredPicture, PhotoStaysInTheBackgroundAtItsQuality)
{
    struct Case {
        const char* name;
        void (*draw)(QImage&, QRect);
    } cases[] = {
        {"grainy gradient", DrawPhoto},
        // A small real photo enlarged pixel by pixel, as poppler shows a
        // 96-dpi picture at 300 dpi: flat cells, hard steps between them,
        // white and near-black areas.
        {"corpus", [](QImage& page, QRect area) {
             const QImage small(QString::fromStdString(ts::CorpusDir() + "/jpeg/go_video-001.jpeg"));
             QPainter(&page).drawImage(area.topLeft(), small.scaled(area.size(), Qt::IgnoreAspectRatio,
                                                                    Qt::FastTransformation));
         }},
    };
    const QRect photo(300, 1200, 1400, 1000);
    const QRect textAbove(200, 200, 2080, 900), textBelow(200, 2300, 2080, 1000);
    ts::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "corpus" && ts::CorpusDir().empty())
            continue;
        QImage input = WhitePage();
        DrawText(input, textAbove, Qt::black);
        c.draw(input, photo);
        DrawText(input, textBelow, Qt::black);
        const Written w = Write(dir, "photo.pdf", input);
        EXPECT_EQ(w.result.masks, 1);
        const auto images = ListImages(w.path);
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[0].enc, "jpeg");
        EXPECT_NEAR(images[0].ppi, office::kBackgroundDpi, 2);
        // Cropped to the photo and a margin, not the page.
        EXPECT_LT(images[0].width, photo.width() / 2 + 40);
        EXPECT_LT(images[0].height, photo.height() / 2 + 40);
        const QRect inside = photo.adjusted(8, 8, -8, -8);
        const double difference = MeanDifferenceAt150(w, input, inside);
        std::printf("%s photo: mean difference %.2f a channel at 150 dpi\n", c.name, difference);
        EXPECT_LT(difference, 8);
        // Not a speck of mask in the photo: at full resolution it is as
        // smooth as drawn. The text around it stays sharp.
        const QImage rendered = RenderCairo(dir, w.path, kDpi);
        EXPECT_GT(Agreement(rendered, input, inside, 48), 0.99);
        EXPECT_GT(Agreement(rendered, input, textAbove, 127), 0.995);
        EXPECT_GT(Agreement(rendered, input, textBelow, 127), 0.995);
    }
}

TEST(LayeredPicture, ColouredTextKeepsItsColour)
{
    ts::TempDir dir;
    QImage input = WhitePage();
    DrawText(input, QRect(200, 200, 2080, 300), QColor(220, 0, 0), 24);
    DrawText(input, QRect(200, 600, 2080, 1200), Qt::black);
    DrawText(input, QRect(200, 1900, 2080, 300), QColor(0, 0, 200));
    // Text over a coloured box: sharp ink, the box behind it.
    // Its edges fall across the encoder's blocks, some leaving thin strips,
    // and between pixels, smoothed.
    const QRect box(203, 2405, 2071, 790);
    {
        QPainter p(&input);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), QColor(255, 236, 160));
    }
    DrawText(input, box.adjusted(60, 0, -60, 0), Qt::black);
    const Written w = Write(dir, "colour.pdf", input);
    // An ink per colour; the smallest strokes may be measured as an ink of
    // their own.
    EXPECT_GE(w.result.masks, 3);
    EXPECT_LE(w.result.masks, 5);
    EXPECT_GT(w.result.backgroundWidth, 0);
    const QImage rendered = RenderCairo(dir, w.path, kDpi);
    struct Ink {
        const char* name;
        bool (*is)(QRgb);
    } inks[] = {
        {"red", [](QRgb p) { return qRed(p) > 160 && qGreen(p) < 70 && qBlue(p) < 70; }},
        {"blue", [](QRgb p) { return qBlue(p) > 140 && qRed(p) < 70 && qGreen(p) < 70; }},
        {"black", [](QRgb p) { return qRed(p) < 70 && qGreen(p) < 70 && qBlue(p) < 70; }},
        {"box", [](QRgb p) { return qRed(p) > 235 && qBlue(p) > 130 && qBlue(p) < 190; }},
    };
    for (const auto& ink : inks) {
        SCOPED_TRACE(ink.name);
        long drawn = 0, kept = 0;
        for (int y = 0; y < kA4H; y += 2)
            for (int x = 0; x < kA4W; x += 2)
                if (ink.is(input.pixel(x, y))) {
                    ++drawn;
                    kept += ink.is(rendered.pixel(x, y));
                }
        ASSERT_GT(drawn, 1000);
        EXPECT_GT(double(kept) / drawn, 0.95);
    }
    // The text in the box is sharp: its ink agrees pixel for pixel.
    EXPECT_GT(Agreement(rendered, input, box, 127), 0.995);
}

TEST(LayeredPicture, PlainPagesConvertAndLookLikeTheInput)
{
    struct Case {
        const char* name;
        QSize size;
        void (*draw)(QImage&);
        int masks;
        int images;
    } cases[] = {
        {"white", {kA4W, kA4H}, [](QImage&) {}, 0, 0},
        {"black", {kA4W, kA4H}, [](QImage& p) { p.fill(Qt::black); }, 0, 1},
        {"photo", {kA4W, kA4H}, [](QImage& p) { DrawPhoto(p, p.rect()); }, 0, 1},
        // Pictures smaller than one of the encoder's blocks.
        {"tiny white", {1, 1}, [](QImage&) {}, 0, 0},
        {"tiny black", {7, 5}, [](QImage& p) { p.fill(Qt::black); }, 0, 1},
    };
    ts::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage input(c.size, QImage::Format_RGB32);
        input.fill(Qt::white);
        c.draw(input);
        const Written w = Write(dir, std::string(c.name) + ".pdf", input);
        EXPECT_EQ(w.result.masks, c.masks);
        EXPECT_EQ(static_cast<int>(ListImages(w.path).size()), c.images);
        EXPECT_LT(MeanDifferenceAt150(w, input, input.rect()), 6);
    }
}

TEST(LayeredPicture, DenseTextIsFarSmallerThanAJpegOfThePage)
{
    ts::TempDir dir;
    QImage input = WhitePage();
    DrawText(input, kTextArea, Qt::black, 9);
    const Written w = Write(dir, "dense.pdf", input);
    auto at = [&](int dpi) {
        return input.scaled(kA4W * dpi / kDpi, kA4H * dpi / kDpi, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const size_t today = JpegBytes(at(93), 100);
    const size_t at150 = JpegBytes(at(150), 75);
    std::printf("dense 9-point page: layered PDF %zu bytes (%.3f s); JPEG 93 dpi q100 %zu; JPEG 150 dpi q75 %zu\n",
                w.bytes, w.seconds, today, at150);
    EXPECT_LT(w.bytes, at150);
    EXPECT_LT(w.bytes, today);
}

// The masks in JBIG2 (the default) and in Group 4 draw the very same page;
// JBIG2's symbols make a page of text several times smaller.
TEST(LayeredPicture, JBIG2AndGroup4MasksDrawTheSamePage)
{
    ts::TempDir dir;
    QImage input = WhitePage();
    DrawText(input, QRect(200, 200, 2080, 300), QColor(220, 0, 0), 24);
    DrawText(input, kTextArea.adjusted(0, 400, 0, 0), Qt::black, 9);
    const Written jbig2 = Write(dir, "jbig2.pdf", input, 80, pdf::TMaskCoding::mcJBIG2);
    const Written g4 = Write(dir, "g4.pdf", input, 80, pdf::TMaskCoding::mcGroup4);
    std::map<std::string, int> codings;
    for (const auto& [path, enc] : {std::pair{jbig2.path, "jbig2"}, {g4.path, "ccitt"}})
        for (const ListedImage& image : ListImages(path))
            if (image.type == "stencil") {
                EXPECT_EQ(image.enc, enc);
                ++codings[enc];
            }
    EXPECT_GE(codings["jbig2"], 2);
    EXPECT_EQ(codings["jbig2"], codings["ccitt"]);
    const ts::Picture a = ts::RenderPage(jbig2.path, 1, 150), b = ts::RenderPage(g4.path, 1, 150);
    ASSERT_GT(a.width, 0);
    ASSERT_EQ(a.rgb, b.rgb);
    std::printf("text page: JBIG2 %zu bytes, Group 4 %zu bytes\n", jbig2.bytes, g4.bytes);
    EXPECT_LT(jbig2.bytes * 3, g4.bytes);
}
