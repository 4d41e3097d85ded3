// Enhanced metafiles as vector pages.
//
//   emf_demo OUT.pdf                 pictures built here, one handler group a page
//   emf_demo --convert IN.emf OUT.pdf  one metafile on a page of its own frame size
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/emf/emf.h"
#include "tests/pdf/emf_test_writer.h"

using emftest::EmfWriter;
using namespace pdf;
using namespace pdf::emf;

namespace {

std::vector<std::uint8_t> Shapes()
{
    EmfWriter w(400, 300);
    w.Pen(1, 0, 3, 0x000080);     // dark red (COLORREF is blue-green-red)
    w.Brush(2, 0, 0x00C0FF);      // orange
    w.Select(1), w.Select(2);
    w.Rectangle(20, 20, 120, 90);
    w.Ellipse(140, 20, 260, 90);
    w.Rec(44, {280, 20, 380, 90, 30, 30});  // round rectangle
    w.Arc(46, 20, 110, 120, 200, 120, 110, 20, 110);  // chord
    w.Arc(47, 140, 110, 260, 200, 260, 155, 200, 110);  // pie
    w.Pen(3, 1, 1, 0x008000);  // dashed green
    w.Select(3);
    w.Arc(45, 280, 110, 380, 200, 380, 155, 280, 155);
    w.Brush(4, 0, 0xFF0000);  // blue
    w.Select(4);
    w.PolyFillMode(2);
    w.Poly(3, {{20, 220}, {120, 220}, {70, 290}});
    w.MoveTo(150, 230);
    w.LineTo(380, 290);
    return w.Finish();
}

std::vector<std::uint8_t> PathsAndClip()
{
    EmfWriter w(400, 300);
    w.Brush(1, 0, 0x808000);  // teal
    w.Select(1);
    w.BeginPath();
    w.MoveTo(20, 20);
    w.Poly(6, {{180, 20}, {180, 140}, {20, 140}});
    w.Rec(61, {});  // close figure
    w.EndPath();
    w.FillPath();
    w.SaveDC();
    w.IntersectClip(220, 20, 300, 100);
    w.Brush(2, 0, 0x0000FF);
    w.Select(2);
    w.Ellipse(200, 0, 380, 140);
    w.RestoreDC(-1);
    w.Pen(3, 0, 2, 0);
    w.Select(3);
    w.MoveTo(20, 200);
    w.PolyDraw({{100, 160}, {180, 240}, {260, 160}, {340, 240}}, {2, 4, 4, 4 | 1});
    return w.Finish();
}

std::vector<std::uint8_t> Text()
{
    EmfWriter w(400, 300);
    w.Font(1, -24, 0, 700, u"Arial");
    w.Select(1);
    w.BkMode(1);
    w.TextColor(0x000000);
    w.TextW(20, 20, u"Vector text from a metafile");
    w.Font(2, -18, 900, 400, u"Times New Roman");
    w.Select(2);
    w.TextAlign(6);  // centre
    w.TextColor(0x0000C0);
    w.TextW(200, 200, u"Turned");
    w.TextAlign(0);
    w.BkMode(2);
    w.BkColor(0x00FFFF);
    w.Select(1);
    w.TextW(220, 240, u"Opaque", 2, {215, 235, 380, 270});
    return w.Finish();
}

std::vector<std::uint8_t> Bitmaps()
{
    EmfWriter w(400, 300);
    // 8 x 8 checker, 1 bit
    std::vector<std::uint8_t> mono;
    for (int y = 0; y < 8; ++y) {
        mono.push_back(y % 2 ? 0xAA : 0x55);
        mono.insert(mono.end(), {0, 0, 0});
    }
    auto [bmi1, bits1] = EmfWriter::Dib(8, 8, 1, {0x000000, 0xFFFFFF}, mono);
    w.BitBlt(20, 20, 8, 8, 0xCC0020, bmi1, bits1, {20, 20, 179, 179});
    // 4 x 4 colour ramp, 24 bit
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 80), static_cast<std::uint8_t>(y * 80), 200});
    auto [bmi24, bits24] = EmfWriter::Dib(4, 4, 24, {}, rgb);
    w.BitBlt(200, 20, 4, 4, 0xCC0020, bmi24, bits24, {200, 20, 379, 179});
    w.Brush(1, 0, 0x00A000);
    w.Select(1);
    w.BitBlt(20, 200, 360, 80, 0xF00021, {}, {});
    return w.Finish();
}

int Convert(const std::string& in, const std::string& out)
{
    const TEMFInfo info = ReadEMFInfoFromFile(in);
    TPDFDocument doc;
    doc.SetFileName(out);
    doc.SetCompression(ctFlate);
    doc.StartDocument();
    TPDFPage* page = doc.CurrentPage();
    const double w = std::clamp(info.widthPoints, 1.0, 14400.0), h = std::clamp(info.heightPoints, 1.0, 14400.0);
    page->SetPageWidth(w);
    page->SetPageHeight(h);
    page->PlayEMF(in, 0, 0, page->PageWidth(), page->PageHeight());
    doc.FinishDocument();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::string(argv[1]) == "--convert")
            return Convert(argv[2], argv[3]);
        if (argc != 2) {
            std::fprintf(stderr, "usage: emf_demo OUT.pdf | emf_demo --convert IN.emf OUT.pdf\n");
            return 2;
        }
        TPDFDocument doc;
        doc.SetFileName(argv[1]);
        doc.SetCompression(ctFlate);
        doc.StartDocument();
        bool first = true;
        for (const auto& emf : {Shapes(), PathsAndClip(), Text(), Bitmaps()}) {
            if (!first)
                doc.AddPage();
            first = false;
            TPDFPage* page = doc.CurrentPage();
            // 400 x 300 pixels at 96 per inch are 300 x 225 points.
            page->PlayEMF(emf.data(), emf.size(), 40, 40, 300 * 1.6, 225 * 1.6);
            page->SelectFont("Arial", 0, 12, 0);
            page->DrawText(40, 20, 0, "Played at 1.6 times its size");
        }
        doc.FinishDocument();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emf_demo: %s\n", e.what());
        return 1;
    }
}
