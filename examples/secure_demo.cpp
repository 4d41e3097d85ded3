// Writes the same document three times, unprotected and protected with 40-
// and 128-bit keys:
//   secure_demo PREFIX [USER OWNER]
// makes PREFIX-plain.pdf, PREFIX-40.pdf and PREFIX-128.pdf. The passwords
// default to "user" and "owner".
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

using namespace pdf;

namespace {

void Write(const std::string& path, bool protect, TPDFKeyLength keyLength, const std::string& user,
           const std::string& owner)
{
    TPDFDocument doc;
    doc.SetFileName(path);
    doc.SetCompression(ctFlate);
    doc.SetVersion(v14);
    doc.DocumentInfo().Title = "Protected (or not)";
    doc.DocumentInfo().CreationDate = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    if (protect) {
        doc.SetProtectionEnabled(true);
        doc.SetProtectionKeyLength(keyLength);
        doc.SetUserPassword(user);
        doc.SetOwnerPassword(owner);
        doc.SetProtectionOptions({TPDFCriptoOption::coPrint, TPDFCriptoOption::coCopyInformation});
    }
    doc.StartDocument();
    TPDFPage* p = doc.CurrentPage();
    p->SelectFont("Times", fsBold, 24, 0);
    p->DrawText(50, 50, 0, "A protected document");
    p->SelectFont("Liberation Sans", 0, 14, 0);
    p->DrawText(50, 100, 0, "TrueType text, and a link: http://example.com/secret");
    p->SelectFont("WenQuanYi Zen Hei", 0, 16, 0);
    std::u16string wide = u"\u4E2D\u6587\u6587\u672C";
    p->DrawWideText(50, 140, 0, wide);
    TBitmap picture(64, 48, TPixelFormat::pf24bit);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 160));
    p->DrawImage(doc.AddImage(picture, icFlate), 50, 200, 256, 192);
    p->DrawImage(doc.AddImage(picture, icJpeg), 320, 200, 256, 192);
    doc.AddPage();
    doc.CurrentPage()->SetRGBFillColor(0.2, 0.5, 0.8);
    doc.CurrentPage()->Ellipse(100, 100, 400, 300);
    doc.CurrentPage()->Fill();
    auto* go = doc.AddAction<TPDFGoToPageAction>();
    go->SetDestination(1, 0);
    doc.AddOutline(nullptr, "Second page", go);
    doc.AddNamedDestination("start", 0, 0);
    doc.FinishDocument();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s PREFIX [USER OWNER]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    const std::string user = argc == 4 ? argv[2] : "user";
    const std::string owner = argc == 4 ? argv[3] : "owner";
    try {
        Write(prefix + "-plain.pdf", false, TPDFKeyLength::kl40, user, owner);
        Write(prefix + "-40.pdf", true, TPDFKeyLength::kl40, user, owner);
        Write(prefix + "-128.pdf", true, TPDFKeyLength::kl128, user, owner);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "secure_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
