// Writes a demonstration PDF of TrueType text:
//   font_demo OUT.pdf
// Latin text in Liberation Sans, Serif and Mono (regular, bold, italic),
// Chinese text from code page 936 bytes and from UTF-16, accented letters
// (composite glyphs), per-character advances, glyph indices, and a face
// referenced without its program.
#include <cstdio>
#include <exception>
#include <string>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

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
        doc.NonEmbeddedFont().push_back("DejaVu Serif");
        doc.StartDocument();
        TPDFPage* p = doc.CurrentPage();

        const char* families[] = {"Liberation Sans", "Liberation Serif", "Liberation Mono"};
        const std::uint8_t styles[] = {0, fsBold, fsItalic, fsBold | fsItalic};
        const char* names[] = {"regular", "bold", "italic", "bold italic"};
        double y = 40;
        for (const char* family : families)
            for (int s = 0; s < 4; ++s) {
                p->SelectFont(family, styles[s], 13, 0);
                p->DrawText(40, y, 0, std::string(family) + " " + names[s] + ": Sphinx of black quartz, judge my vow");
                y += 24;
            }

        // Accented letters: composite glyphs in these faces.
        p->SelectFont("Liberation Serif", 0, 18, 0);
        p->DrawText(40, y + 10, 0, "Accents: \xE0 \xE9 \xEE \xF5 \xFC \xC5 \xC7 \xD1 \xFF");
        y += 50;

        // Chinese, from code page 936 bytes and from UTF-16.
        p->SelectFont("WenQuanYi Zen Hei", 0, 20, 134);
        p->DrawText(40, y, 0, "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4 ABC");  // 中文测试 ABC
        std::u16string wide = u"\u4F60\u597D\uFF0C\u4E16\u754C \u2014 UTF-16";  // 你好，世界 — UTF-16
        p->SelectFont("WenQuanYi Zen Hei", 0, 20, 0);
        p->DrawWideText(40, y + 34, 0, wide);
        y += 90;

        // Per-character advances: the same word spread to fixed cells.
        p->SelectFont("Liberation Sans", 0, 16, 0);
        p->DrawTextSpaced(40, y, 0, "spaced", {30, 30, 30, 30, 30, 30});
        std::u16string cells = u"\u6C49\u5B57A\u6C49";
        p->SelectFont("WenQuanYi Zen Hei", 0, 16, 0);
        p->DrawWideTextSpaced(260, y, 0, cells, {40, 40, 40, 40});
        y += 40;

        // Glyph indices of the face's Unicode form.
        p->SelectFont("Liberation Sans", 0, 16, 0);
        p->DrawGlyphs(40, y, 0, {36, 37, 38, 39, 40}, {});
        y += 40;

        // Referenced only: the viewer supplies the face.
        p->SelectFont("DejaVu Serif", 0, 16, 0);
        p->DrawText(40, y, 0, "DejaVu Serif, referenced but not embedded");
        doc.FinishDocument();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "font_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
