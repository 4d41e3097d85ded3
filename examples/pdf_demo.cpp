// Writes a demonstration PDF with the writer's page operations:
//   pdf_demo OUT.pdf [LONG.pdf]
// The optional second file is a 500-page document written with OnePass.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

using namespace pdf;

namespace {

void Title(TPDFPage& p, double y)
{
    // No text yet: a bar marks the heading area.
    p.SetRGBFillColor(0.2, 0.3, 0.6);
    p.Rectangle(40, y, p.PageWidth() - 40, y + 12);
    p.Fill();
}

void LinesPage(TPDFPage& p)
{
    Title(p, 30);
    const std::uint8_t caps[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        p.SetLineWidth(14);
        p.SetLineCap(caps[i]);
        p.SetRGBStrokeColor(0.1 * i, 0.4, 0.8 - 0.2 * i);
        p.MoveTo(80, 90 + 40 * i);
        p.LineTo(260, 90 + 40 * i);
        p.Stroke();
    }
    for (int j = 0; j < 3; ++j) {
        p.SetLineJoin(static_cast<std::uint8_t>(j));
        p.SetLineWidth(12);
        p.SetRGBStrokeColor(0.7, 0.2 + 0.2 * j, 0.1);
        p.MoveTo(320 + 80 * j, 180);
        p.LineTo(350 + 80 * j, 90);
        p.LineTo(380 + 80 * j, 180);
        p.Stroke();
    }
    const char* dashes[] = {"[6 3] 0", "[12 4 2 4] 0", "[1 3] 0", "[] 0"};
    p.SetLineCap(0);
    p.SetLineWidth(2);
    for (int i = 0; i < 4; ++i) {
        p.SetDash(dashes[i]);
        p.SetRGBStrokeColor(0, 0, 0);
        p.MoveTo(80, 240 + 20 * i);
        p.LineTo(520, 240 + 20 * i);
        p.Stroke();
    }
    // Curves: a wave of cubic Béziers.
    p.SetLineWidth(3);
    p.SetRGBStrokeColor(0.8, 0.1, 0.4);
    p.MoveTo(80, 420);
    for (int i = 0; i < 4; ++i)
        p.CurveTo(80 + 110 * i + 35, 360, 80 + 110 * i + 75, 480, 80 + 110 * (i + 1), 420);
    p.Stroke();
    // Colour swatches.
    for (int i = 0; i < 10; ++i) {
        double t = i / 9.0;
        p.SetRGBFillColor(t, 1 - t, 0.5 + 0.5 * std::sin(t * 3.14));
        p.Rectangle(80 + 44 * i, 520, 118 + 44 * i, 560);
        p.Fill();
    }
}

void ShapesPage(TPDFPage& p)
{
    Title(p, 30);
    p.SetLineWidth(2);
    p.SetRGBStrokeColor(0, 0, 0);
    p.SetRGBFillColor(1, 0.85, 0.3);
    p.Ellipse(60, 80, 260, 200);
    p.FillAndStroke();
    p.SetRGBFillColor(0.5, 0.8, 1);
    p.RoundRect(300, 80, 540, 200, 40, 30);
    p.FillAndStroke();
    // Arcs by angles: a quarter, a half and three quarters.
    p.SetLineWidth(4);
    for (int i = 0; i < 3; ++i) {
        p.SetRGBStrokeColor(0.2 * i, 0.5, 0.2);
        p.ArcByAngles(60 + 170 * i, 240, 200 + 170 * i, 380, 0, 90.0 * (i + 1));
        p.Stroke();
    }
    // Pies by points.
    p.SetLineWidth(1);
    p.SetRGBFillColor(0.9, 0.3, 0.2);
    p.PieByPoints(60, 420, 220, 580, 220, 420, 220, 580);
    p.FillAndStroke();
    p.SetRGBFillColor(0.3, 0.6, 0.9);
    p.PieByPoints(260, 420, 420, 580, 260, 500, 420, 420);
    p.FillAndStroke();
    // Even-odd against non-zero: a five-pointed star.
    auto star = [&](double cx, double cy) {
        for (int k = 0; k < 5; ++k) {
            double a = -3.14159265 / 2 + k * 4 * 3.14159265 / 5;
            double x = cx + 70 * std::cos(a), y = cy + 70 * std::sin(a);
            if (k == 0)
                p.MoveTo(x, y);
            else
                p.LineTo(x, y);
        }
        p.ClosePath();
    };
    p.SetRGBFillColor(0.1, 0.5, 0.3);
    star(140, 700);
    p.Fill();
    star(340, 700);
    p.EoFill();
}

void ClipPage(TPDFPage& p)
{
    Title(p, 30);
    // Stripes seen through an elliptic window.
    p.SaveState();
    p.Ellipse(100, 100, 500, 400);
    p.Clip();
    p.NewPath();
    for (int i = 0; i < 20; ++i) {
        p.SetRGBFillColor(i % 2, 0.2, 1 - i % 2);
        p.Rectangle(100 + 20 * i, 100, 120 + 20 * i, 400);
        p.Fill();
    }
    p.RestoreState();
    p.SetLineWidth(2);
    p.SetRGBStrokeColor(0, 0, 0);
    p.Ellipse(100, 100, 500, 400);
    p.Stroke();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.pdf [LONG.pdf]\n", argv[0]);
        return 2;
    }
    try {
        TPDFDocument doc;
        doc.SetFileName(argv[1]);
        doc.SetCompression(ctFlate);
        doc.DocumentInfo().Title = "Writer demonstration";
        doc.StartDocument();
        LinesPage(*doc.CurrentPage());

        doc.AddPage();
        ShapesPage(*doc.CurrentPage());

        doc.AddPage();  // landscape A4
        doc.CurrentPage()->SetOrientation(1);
        ClipPage(*doc.CurrentPage());

        doc.SetResolution(144);  // the next page counts 144 units per inch
        doc.AddPage();
        doc.SetResolution(72);
        {
            TPDFPage& p = *doc.CurrentPage();
            p.SetPaperSize(9);  // A5
            ShapesPage(p);      // the same drawing at half the size
        }

        const std::uint8_t papers[] = {1, 3, 4, 11, 15};
        for (std::uint8_t paper : papers) {
            doc.AddPage();
            TPDFPage& p = *doc.CurrentPage();
            p.SetPaperSize(paper);
            p.SetLineWidth(6);
            p.SetRGBStrokeColor(0.3, 0.3, 0.3);
            p.Rectangle(20, 20, p.PageWidth() - 20, p.PageHeight() - 20);
            p.Stroke();
            p.MoveTo(20, 20);
            p.LineTo(p.PageWidth() - 20, p.PageHeight() - 20);
            p.Stroke();
        }
        doc.FinishDocument();

        if (argc == 3) {
            TPDFDocument longDoc;
            longDoc.SetFileName(argv[2]);
            longDoc.SetOnePass(true);
            longDoc.SetCompression(ctFlate);
            longDoc.StartDocument();
            for (int i = 0; i < 500; ++i) {
                if (i > 0)
                    longDoc.AddPage();
                TPDFPage& p = *longDoc.CurrentPage();
                p.SetRGBFillColor((i % 10) / 10.0, 0.5, 1 - (i % 10) / 10.0);
                p.Ellipse(100, 100 + i % 300, 400, 300 + i % 300);
                p.Fill();
            }
            longDoc.FinishDocument();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdf_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
