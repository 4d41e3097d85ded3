// Writes a demonstration PDF of image resources:
//   image_demo OUT.pdf [COLOUR.jpg [GREY.jpg]]
// The JPEG files, when given, are embedded unchanged; the other pictures
// are made here: a 24-bit bitmap stored as Flate and as JPEG, a one-bit
// bitmap in the three CCITT codings, a masked image and a rotated one.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

using namespace pdf;

namespace {

TBitmap Gradient(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            bmp.SetPixel(x, y,
                         RGBColor(static_cast<std::uint8_t>(255 * x / w), static_cast<std::uint8_t>(255 * y / h),
                                  static_cast<std::uint8_t>(128 + 127 * std::sin(r / 6))));
        }
    return bmp;
}

TBitmap Bitonal(int w, int h)
{
    TBitmap bmp(w, h, TPixelFormat::pf1bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool ring = static_cast<int>(std::hypot(x - w / 2.0, y - h / 2.0)) / 8 % 2 == 0;
            const bool bars = (x / 5) % 4 == 0 && y > h / 3 && y < 2 * h / 3;
            bmp.SetPixelIndex(x, y, ring != bars ? 0 : 1);
        }
    return bmp;
}

// A disc-shaped stencil: white outside the disc is transparent.
TBitmap Disc(int size)
{
    TBitmap bmp(size, size, TPixelFormat::pf24bit);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            bmp.SetPixel(x, y, std::hypot(x - size / 2.0, y - size / 2.0) < size / 2.0 ? 0x000000 : 0xFFFFFF);
    return bmp;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUT.pdf [COLOUR.jpg [GREY.jpg]]\n", argv[0]);
        return 2;
    }
    try {
        TPDFDocument doc;
        doc.SetFileName(argv[1]);
        doc.SetJPEGQuality(85);
        doc.StartDocument();
        TPDFPage* p = doc.CurrentPage();

        // Given JPEG files, byte for byte.
        for (int i = 2; i < argc; ++i) {
            int index = doc.AddImageFile(argv[i], icJpeg);
            const TPDFImage* image = doc.Images().Item(index);
            const double w = 240, h = w * image->Height() / image->Width();
            p->DrawImage(index, 40 + 270 * (i - 2), 40, w, h);
        }

        const TBitmap gradient = Gradient(160, 120);
        p->DrawImage(doc.AddImage(gradient, icFlate), 40, 260, 240, 180);
        p->DrawImage(doc.AddImage(gradient, icJpeg), 310, 260, 240, 180);

        const TBitmap bits = Bitonal(200, 150);
        const TImageCompression codings[] = {icCCITT31, icCCITT32, icCCITT42};
        for (int k = 0; k < 3; ++k)
            p->DrawImage(doc.AddImage(bits, codings[k]), 40 + 180 * k, 470, 160, 120);

        // A masked picture over a striped backdrop, and the same picture turned.
        doc.AddPage();
        p = doc.CurrentPage();
        for (int i = 0; i < 12; ++i) {
            p->SetRGBFillColor(i % 2 ? 0.9 : 0.6, 0.8, i % 2 ? 0.6 : 0.9);
            p->Rectangle(40 + 40 * i, 40, 80 + 40 * i, 320);
            p->Fill();
        }
        const int mask = doc.AddImage(Disc(120), icFlate, -1, true, 0xFFFFFF);
        const int masked = doc.AddImage(Gradient(120, 120), icFlate, mask);
        p->DrawImage(masked, 60, 60, 240, 240);
        const int plain = doc.AddImage(Gradient(120, 90), icJpeg);
        for (int a = 0; a < 90; a += 30)
            p->DrawImage(plain, 300, 620, 200, 150, a);
        doc.FinishDocument();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
