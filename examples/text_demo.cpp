// Writes a demonstration PDF of the writer's text operations:
//   text_demo OUT.pdf
// All 14 standard fonts, rotated text, bars, render modes, spacing,
// scaling, links, a bookmark tree and named destinations.
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/fonts/standard_fonts.h"

using namespace pdf;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.pdf\n", argv[0]);
        return 2;
    }
    try {
        TPDFDocument doc;
        doc.SetFileName(argv[1]);
        doc.SetCompression(ctFlate);
        doc.SetVersion(v14);
        doc.SetPageMode(pmUseOutlines);
        doc.DocumentInfo().Title = "Text demonstration";
        doc.StartDocument();

        // Page 1: the fourteen standard fonts.
        TPDFPage* p = doc.CurrentPage();
        const char* families[] = {"Helvetica", "Times", "Courier"};
        int line = 0;
        for (const char* family : families) {
            for (std::uint8_t style = 0; style < 4; ++style) {
                p->SelectFont(family, style, 16, 0);
                p->DrawText(50, 50 + 30 * line, 0,
                            std::string(StandardFontNames[static_cast<size_t>(line)]) + ": The quick brown fox 0123");
                ++line;
            }
        }
        p->SelectFont("Symbol", 0, 16, 0);
        p->DrawText(50, 50 + 30 * line++, 0, "abgdepqrs \xE5 \xA5");
        p->SelectFont("ZapfDingbats", 0, 16, 0);
        p->DrawText(50, 50 + 30 * line++, 0, "3456789 nopq");

        // Page 2: angles, bars, render modes, spacing and scaling.
        doc.AddPage();
        p = doc.CurrentPage();
        p->SelectFont("Helvetica", fsBold, 14, 0);
        for (int a = 0; a < 360; a += 45) {
            p->SetRGBFillColor(a / 360.0, 0.2, 1 - a / 360.0);
            p->DrawText(300, 200, a, "   turning text");
        }
        p->SetRGBFillColor(0, 0, 0);
        p->SelectFont("Times", fsUnderline, 18, 0);
        p->DrawText(50, 360, 0, "Underlined text");
        p->SelectFont("Times", fsStrikeOut, 18, 0);
        p->DrawText(300, 360, 0, "Struck-out text");
        p->SelectFont("Helvetica", fsUnderline | fsStrikeOut, 18, 0);
        p->DrawText(50, 420, 20, "Both bars, rotated");
        p->SelectFont("Helvetica", fsBold, 28, 0);
        const char* modes[] = {"Fill", "Stroke", "Both", "Invisible"};
        p->SetRGBStrokeColor(0.8, 0, 0);
        for (int m = 0; m < 4; ++m) {
            p->SetTextRenderMode(m);
            p->DrawText(50 + 130 * m, 480, 0, modes[m]);
        }
        p->SetTextRenderMode(0);
        p->SelectFont("Courier", 0, 14, 0);
        p->SetCharSpacing(3);
        p->DrawText(50, 560, 0, "character spacing 3");
        p->SetCharSpacing(0);
        p->SetWordSpacing(12);
        p->DrawText(50, 590, 0, "word spacing twelve points");
        p->SetWordSpacing(0);
        p->SetHorizontalScaling(50);
        p->DrawText(50, 620, 0, "horizontal scaling 50 percent");
        p->SetHorizontalScaling(150);
        p->DrawText(50, 650, 0, "scaling 150");
        p->SetHorizontalScaling(100);
        p->DrawTextSpaced(50, 690, 0, "spaced", {30, 30, 30, 30, 30, 30});

        // Page 3: links.
        doc.AddPage();
        p = doc.CurrentPage();
        p->SelectFont("Helvetica", 0, 14, 0);
        p->DrawText(50, 60, 0, "Automatic: http://example.com/docs and mailto:someone@example.com");
        auto* site = doc.AddAction<TPDFURLAction>();
        site->SetURL("https://example.org/");
        p->SetRGBFillColor(0, 0, 0.8);
        p->DrawText(50, 100, 0, "An explicit link to example.org");
        p->AddLink(50, 100, 50 + static_cast<int>(p->TextWidth("An explicit link to example.org")), 118, site);

        // Bookmarks and destinations.
        auto goTo = [&](int page, double top) {
            auto* a = doc.AddAction<TPDFGoToPageAction>();
            a->SetDestination(page, top);
            return a;
        };
        TPDFOutlineItem* fonts = doc.AddOutline(nullptr, "Standard fonts", goTo(0, 0));
        fonts->Bold = true;
        fonts->Expanded = true;
        doc.AddOutline(fonts, "Helvetica", goTo(0, 40));
        doc.AddOutline(fonts, "Times", goTo(0, 160));
        doc.AddOutline(fonts, "Courier", goTo(0, 280));
        TPDFOutlineItem* styles = doc.AddOutline(nullptr, "Angles, bars and modes", goTo(1, 0));
        styles->Color = 0x0000C0;
        doc.AddOutline(styles, "Render modes", goTo(1, 460));
        TPDFOutlineItem* links = doc.AddOutline(nullptr, "Links", goTo(2, 0));
        links->Italic = true;
        doc.AddNamedDestination("fonts", 0, 0);
        doc.AddNamedDestination("links", 2, 40);
        doc.AddNamedDestination("modes", 1, 460);
        doc.FinishDocument();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "text_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
