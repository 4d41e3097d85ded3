// Shaped UTF-8 text: lines drawn with DrawUtf8Text (bidi, HarfBuzz, glyph
// runs with their adjustments) and measured with Utf8TextWidth, in Latin,
// Arabic, Devanagari and a mixed Hebrew and English line, each from the
// face file given. items_per_second counts glyphs, as HarfBuzz itself
// shapes the line with that face.
//   bench_text [benchmark flags]   (faces from fonts-noto-core)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <hb.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

namespace {

const std::string kNoto = "/usr/share/fonts/truetype/noto/";

struct Case {
    const char* font;
    const char* line;
};

const Case kCases[] = {
    {"NotoSans-Regular.ttf",
     "The quick brown fox jumps over the lazy dog; office staff waved AVATAR flags, 1234567890."},
    {"NotoSansArabic-Regular.ttf", "مرحبا بالعالم، هذا نص عربي طويل يختبر الوصل بين الحروف والكلمات في السطر الواحد"},
    {"NotoSansDevanagari-Regular.ttf", "नमस्ते दुनिया, यह हिन्दी का एक लंबा वाक्य है जिसमें संयुक्ताक्षर क्षत्रिय और मात्राएँ हैं"},
    {"NotoSansHebrew-Regular.ttf", "שלום עולם זה משפט ארוך בעברית עם מילים רבות ועוד מילים"},
};

// Glyphs of the line as HarfBuzz shapes it with the face file (one run).
int GlyphCount(const std::string& file, const char* text)
{
    hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text, -1, 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    const int n = static_cast<int>(hb_buffer_get_length(buffer));
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return n;
}

void BM_DrawUtf8Text(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::string file = kNoto + c.font;
    const int glyphs = GlyphCount(file, c.line);
    const std::string out = "/tmp/bench_text_" + std::to_string(state.range(0)) + ".pdf";
    std::int64_t lines = 0;
    {
        pdf::TPDFDocument doc;
        doc.SetFileName(out);
        doc.StartDocument();
        pdf::TPDFPage* page = doc.CurrentPage();
        page->SelectFontFile(file, 0, 10);
        int row = 0;
        for (auto _ : state) {
            page->DrawUtf8Text(20, 20 + 12 * row, 0, c.line);
            ++lines;
            // A new page every 60 lines, as a document would have.
            if (++row == 60) {
                row = 0;
                state.PauseTiming();
                doc.AddPage();
                page = doc.CurrentPage();
                page->SelectFontFile(file, 0, 10);
                state.ResumeTiming();
            }
        }
        doc.FinishDocument();
        std::remove(out.c_str());
    }
    state.SetItemsProcessed(lines * glyphs);
    state.SetLabel(c.font);
}
BENCHMARK(BM_DrawUtf8Text)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_Utf8TextWidth(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::string file = kNoto + c.font;
    const int glyphs = GlyphCount(file, c.line);
    pdf::TPDFDocument doc;
    doc.SetFileName("/tmp/bench_text_width.pdf");
    doc.StartDocument();
    pdf::TPDFPage* page = doc.CurrentPage();
    page->SelectFontFile(file, 0, 10);
    double sum = 0;
    for (auto _ : state)
        sum += page->Utf8TextWidth(c.line);
    benchmark::DoNotOptimize(sum);
    doc.Abort();
    state.SetItemsProcessed(state.iterations() * glyphs);
    state.SetLabel(c.font);
}
BENCHMARK(BM_Utf8TextWidth)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
