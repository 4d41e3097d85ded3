#include "office/assembly.h"
#include "office/inputs.h"

#include "office/maker.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/progress.h"
#include "office/word.h"
#include "pdf/actions.h"
#include "pdf/document.h"
#include "pdf/images.h"
#include "pdf/page.h"
#include "pdf/protection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace office {

using namespace pdf;

void SetUpWordDocument(TPDFDocument& document, const std::string& outputPath, bool autoLaunch)
{
    document.SetFileName(outputPath);
    document.SetCompression(ctNone);
    document.SetProtectionEnabled(false);
    // Off, as the window leaves it, unless the command line asked for it.
    ApplyProtection(document, ConversionProtection());
    document.SetPageMode(pmUseOutlines);
    document.SetPageLayout(plSinglePage);
    document.SetAutoLaunch(autoLaunch);
    document.NonEmbeddedFont().push_back("Impact");
    document.StartDocument();
}

void WriteConversionDocument(TPDFDocument& document, const std::string& outputPath, bool autoLaunch,
                             const std::function<void()>& drawPages)
{
    SetUpWordDocument(document, outputPath, autoLaunch);
    try {
        drawPages();
        AddFooters(document);
    } catch (...) {
        if (document.InProgress()) {
            try {
                document.Abort();
            } catch (...) {
            }
        }
        throw;
    }
    document.FinishDocument();  // removes its own partial file when it fails
}

void StampPage(TPDFDocument& document, int page, int step, const std::string& text)
{
    TPDFPage* p = document.CurrentPage();
    p->SelectFont("Times", 1, 25, 0);
    p->SetTextRenderMode(2);
    int r = std::rand() % 256, g = std::rand() % 256, b = std::rand() % 256;
    p->SetRGBFillColor(r / 256.0, g / 256.0, b / 256.0);
    r = std::rand() % 256;
    g = std::rand() % 256;
    b = std::rand() % 256;
    p->SetRGBStrokeColor(r / 256.0, g / 256.0, b / 256.0);
    p->DrawText(p->PageWidth() / 2.0, 550, static_cast<double>(page) * step, text);
}

void AddFooters(TPDFDocument& document)
{
    auto* action = document.AddAction<TPDFURLAction>();
    action->SetURL(WebAddress);
    for (int k = 1; k < document.PageCount(); ++k) {
        TPDFPage* p = document.PageAt(k);
        const std::string number = std::to_string(k + 1);
        const double pw = p->PageWidth(), ph = p->PageHeight();
        p->SetLineWidth(2);
        p->SetRGBColor(0.5, 0.5, 0.5);
        p->SetTextRenderMode(0);
        p->SelectFont("宋体", 1, 12, 0);
        p->DrawText(pw - 5 - p->TextWidth(number), ph - 17, 0, number);
        p->SelectFont("宋体", 1 | 2, 10, 0);
        p->DrawText(5, ph - 15, 0, WebAddress);
        // Halves round to even, as the default rounding mode does.
        int right = static_cast<int>(std::nearbyint(p->TextWidth(WebAddress))) + 5;
        p->AddLink(5, static_cast<int>(ph) - 15, right, static_cast<int>(ph), action);
        p->DrawText(200, ph - 15, 0, ContactLine);
        p->NewPath();
        p->MoveTo(5, ph - 15);
        p->LineTo(pw - 5, ph - 15);
        p->Stroke();
    }
}

TPlacement FitPage(double w, double h, double pw, double ph)
{
    if (w <= 0 || h <= 0)
        return {0, 0, pw, ph};
    const double scale = std::min(pw / w, ph / h);
    return {(pw - w * scale) / 2, (ph - h * scale) / 2, w * scale, h * scale};
}

void ExportToPdf(TMyWord& word, const std::string& outputPath, TProgressSink& progress, bool autoLaunch)
{
    word.ConvertListNumbers();
    word.SelectDocumentEnd();
    int n = word.CountPages();
    if (n > PageLimit)
        n = PageLimit;
    if (n < 1)
        throw Error("The document has no pages");

    // A private working folder per conversion, removed on every path.
    const std::string workDir = MakePrivateTempDir("zandrel-work-");
    struct Cleanup {
        TMyWord& word;
        TProgressSink& progress;
        std::string dir;
        ~Cleanup()
        {
            word.Undo();
            try {
                word.CloseActiveDocument(false);
            } catch (...) {
            }
            progress.ProgressEnd(false);
            RemoveTree(dir);
        }
    } cleanup {word, progress, workDir};

    TPDFDocument document;
    progress.ProgressBegin(n, "正在导出Pdf", true);
    WriteConversionDocument(document, outputPath, autoLaunch, [&] {
        const std::string path = workDir + "/p.jpg";
        for (int i = 1; i <= n; ++i) {
            TPageSetupValues s = word.CopyPagePicture(i);
            SavePagePicture(path);
            int index = document.AddImageFile(path, icJpeg);
            TPDFPage* page = document.CurrentPage();
            page->SetOrientation(s.Landscape ? 1 : 0);
            const TPlacement at = FitPage(s.PageWidth, s.PageHeight, page->PageWidth(), page->PageHeight());
            page->DrawImage(index, at.x, at.y, at.w, at.h, 0);
            StampPage(document, i, 10, ContactEmail);
            std::remove(path.c_str());
            if (progress.ProgressStep(1))
                break;
            if (i < n)
                document.AddPage();
            word.MoveDown();
        }
    });
}

void ConvertWordDocument(const std::string& documentPath, const std::string& outputPath, TProgressSink& progress,
                         bool autoLaunch, TOfficeEngine* engine)
{
    // What can be checked without the engine is, before it starts.
    CheckOfficeInput(documentPath, TOfficeInput::Document);
    CheckOutputWritable(outputPath);
    TMyWord word(false, engine);
    word.OpenDocument(documentPath, true);
    ExportToPdf(word, outputPath, progress, autoLaunch);
}

}  // namespace office
