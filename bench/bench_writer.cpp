// Writing speed and memory of the PDF writer core, beside cairo's PDF
// surface drawing the same pages.
//
//   bench_writer                      Google Benchmark runs (pages per second)
//   bench_writer --compare N          writes N pages of mixed paths with
//                                     compression in each mode and with cairo,
//                                     best of five runs, and prints the ratios
//   bench_writer --encryption N       writes N pages of mixed paths with
//                                     compression, plain, RC4-128 and AES-256,
//                                     best of five runs, and prints the ratios
//   bench_writer --peak N normal|onepass FILE
//                                     writes N pages once and prints the
//                                     process's peak resident memory
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"

using namespace pdf;

namespace {

// Mixed path content: lines, curves, rectangles, ellipses, arcs, states.
void DrawMixed(TPDFPage& p, int i)
{
    // The value of i varies each page: the line width cycles through 1, 2 and 3, and the red part
    // steps through sevenths. For example, page 5 gets width 3 and red 5/7.
    p.SetLineWidth(1 + i % 3);
    p.SetRGBStrokeColor((i % 7) / 7.0, 0.3, 0.6);
    for (int k = 0; k < 20; ++k) {
        p.MoveTo(20 + k * 25, 40);
        // The end y runs from 300 to 499 as (i + k) % 200 wraps, so consecutive pages differ in
        // their coordinates.
        p.LineTo(30 + k * 25, 300 + (i + k) % 200);
        p.CurveTo(40 + k * 25, 320, 50 + k * 25, 340, 60 + k * 25, 360);
    }
    // All 20 subpaths are painted by this one stroke.
    p.Stroke();
    p.SaveState();
    p.Rectangle(50, 400, 545, 800);
    p.Clip();
    // NewPath drops the clip rectangle so the fills below don't paint it. cairo_clip clears its
    // path by itself, so CairoMixed needs no such step.
    p.NewPath();
    for (int k = 0; k < 10; ++k) {
        p.SetRGBFillColor(k / 10.0, 0.5, 1 - k / 10.0);
        p.Ellipse(60 + k * 40, 420 + k * 30, 160 + k * 40, 500 + k * 30);
        p.Fill();
        p.RoundRect(70 + k * 40, 600, 120 + k * 40, 650, 10, 10);
        p.EoFill();
    }
    // The arc is drawn inside the saved state, so it is clipped like the fills. RestoreState then
    // undoes the clip, the line width and the colours before the next page.
    p.ArcByAngles(100, 100, 300, 300, i % 360, (i * 7) % 360);
    p.Stroke();
    p.RestoreState();
}

// The same page drawn through cairo: the same paths (ellipses and rounded
// corners as the same four Bézier pieces), colours, widths, clip and fill rules.
constexpr double kKappa = 0.5522847498;

// Four cubic pieces, one per quadrant, start at the right end of the horizontal axis. Each control
// point sits kKappa times the radius away from the axis point it leaves.
void CairoEllipse(cairo_t* cr, double x1, double y1, double x2, double y2)
{
    const double rx = (x2 - x1) / 2, ry = (y2 - y1) / 2, cx = x1 + rx, cy = y1 + ry, k = kKappa;
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
}

void CairoRoundRect(cairo_t* cr, double x1, double y1, double x2, double y2, double cw, double ch)
{
    // a and b are half the corner width and height, so a 10-by-10 corner rounds with a radius of 5
    // on each side.
    const double a = cw / 2, b = ch / 2, k = kKappa;
    cairo_move_to(cr, x1 + a, y1);
    cairo_line_to(cr, x2 - a, y1);
    cairo_curve_to(cr, x2 - a + k * a, y1, x2, y1 + b - k * b, x2, y1 + b);
    cairo_line_to(cr, x2, y2 - b);
    cairo_curve_to(cr, x2, y2 - b + k * b, x2 - a + k * a, y2, x2 - a, y2);
    cairo_line_to(cr, x1 + a, y2);
    cairo_curve_to(cr, x1 + a - k * a, y2, x1, y2 - b + k * b, x1, y2 - b);
    cairo_line_to(cr, x1, y1 + b);
    cairo_curve_to(cr, x1, y1 + b - k * b, x1 + a - k * a, y1, x1 + a, y1);
    cairo_close_path(cr);
}

void CairoMixed(cairo_t* cr, int i)
{
    cairo_set_line_width(cr, 1 + i % 3);
    cairo_set_source_rgb(cr, (i % 7) / 7.0, 0.3, 0.6);
    for (int k = 0; k < 20; ++k) {
        cairo_move_to(cr, 20 + k * 25, 40);
        cairo_line_to(cr, 30 + k * 25, 300 + (i + k) % 200);
        cairo_curve_to(cr, 40 + k * 25, 320, 50 + k * 25, 340, 60 + k * 25, 360);
    }
    cairo_stroke(cr);
    cairo_save(cr);
    // cairo_rectangle takes a width and a height: 495 = 545 - 50 and 400 = 800 - 400, which
    // reaches the far corner passed to the page's Rectangle.
    cairo_rectangle(cr, 50, 400, 495, 400);
    cairo_clip(cr);
    for (int k = 0; k < 10; ++k) {
        cairo_set_source_rgb(cr, k / 10.0, 0.5, 1 - k / 10.0);
        CairoEllipse(cr, 60 + k * 40, 420 + k * 30, 160 + k * 40, 500 + k * 30);
        cairo_fill(cr);
        CairoRoundRect(cr, 70 + k * 40, 600, 120 + k * 40, 650, 10, 10);
        // Even-odd is set only for the rounded rectangle and then put back to winding. The next
        // ellipse therefore fills under the nonzero rule, matching Fill and EoFill on the page.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    // The page's arc runs clockwise on the page from the end angle to the start.
    const double a1 = -((i * 7) % 360) * M_PI / 180, a2 = -(i % 360) * M_PI / 180;
    // cairo_arc joins any current point to the arc's start with a line, so starting a new sub-path
    // keeps the stroke to the arc alone.
    cairo_new_sub_path(cr);
    // For example, i = 10 gives a1 = -70 degrees and a2 = -10 degrees, and cairo sweeps with
    // increasing angle from a1 to a2.
    cairo_arc(cr, 200, 200, 99.5, a1, a2);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CairoDocument(const std::string& path, int pages)
{
    // Every page of the surface is 595 by 842 points.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        CairoMixed(cr, i);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // The status is read only after finishing, because finishing is what completes the file. A
    // failure ends the whole process with exit code 1.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cairo: %s\n", cairo_status_to_string(status));
        std::exit(1);
    }
}

std::string TempPdf()
{
    const char* base = std::getenv("TMPDIR");
    // There is one file per process, reused and overwritten by every run. An unset or empty TMPDIR
    // falls back to /tmp.
    return std::string(base && *base ? base : "/tmp") + "/zandrel-bench-" + std::to_string(getpid()) + ".pdf";
}

void WriteDocument(const std::string& path, int pages, bool onePass, TCompressionType compression,
                   const TPDFEncryption* encryption = nullptr)
{
    TPDFDocument doc;
    doc.SetFileName(path);
    // The encryption mode and both passwords are set before StartDocument, along with the other
    // options. A null encryption pointer writes an unencrypted file.
    if (encryption) {
        doc.SetProtectionEncryption(*encryption);
        doc.SetProtectionEnabled(true);
        doc.SetUserPassword("user");
        doc.SetOwnerPassword("owner");
    }
    doc.SetOnePass(onePass);
    doc.SetCompression(compression);
    doc.StartDocument();
    for (int i = 0; i < pages; ++i) {
        // StartDocument already provides a current page, so only the later pages are added: pages
        // = 3 calls AddPage twice.
        if (i > 0)
            doc.AddPage();
        DrawMixed(*doc.CurrentPage(), i);
    }
    doc.FinishDocument();
}

void BM_Write1000Pages(benchmark::State& state)
{
    // The two arguments map 0 and 1 to off and on, so the four registered pairs cover every mix of
    // OnePass and Flate.
    const bool onePass = state.range(0) != 0;
    const auto compression = state.range(1) != 0 ? ctFlate : ctNone;
    std::string path = TempPdf();
    for (auto _ : state)
        WriteDocument(path, 1000, onePass, compression);
    // kIsRate divides the total page count by the elapsed time, giving pages per second.
    state.counters["pages/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

void BM_Cairo1000Pages(benchmark::State& state)
{
    std::string path = TempPdf();
    for (auto _ : state)
        CairoDocument(path, 1000);
    state.counters["pages/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

struct Timing {
    // Both fields start huge, so the first run's times replace them through std::min.
    double wall = 1e300;
    double cpu = 1e300;  // this process's processor time: steadier on a busy machine
};

double CpuNow()
{
    timespec ts {};
    // This clock counts the processor time of all of this process's threads, unlike the steady
    // wall clock.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of five runs, in seconds.
Timing BestOf(const std::function<void()>& run)
{
    Timing best;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuNow();
        run();
        // The wall and processor minima are kept separately and may come from different runs.
        best.cpu = std::min(best.cpu, CpuNow() - c0);
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

int Compare(int pages)
{
    const std::string path = TempPdf();
    // All three writers use the same path, each run replacing the file, and only the best times
    // are kept.
    const Timing normal = BestOf([&] { WriteDocument(path, pages, false, ctFlate); });
    const Timing onePass = BestOf([&] { WriteDocument(path, pages, true, ctFlate); });
    const Timing cairo = BestOf([&] { CairoDocument(path, pages); });
    std::remove(path.c_str());
    std::printf("%d pages of mixed paths, compressed, best of 5 (wall / processor seconds):\n", pages);
    std::printf("  writer, normal   %6.3f / %6.3f\n", normal.wall, normal.cpu);
    // A ratio above 1 means the numerator is slower. For example, a normal wall time of 2.0 s
    // against 1.0 s for cairo prints 2.00.
    std::printf("  writer, OnePass  %6.3f / %6.3f   OnePass / normal = %.2f / %.2f\n", onePass.wall, onePass.cpu,
                onePass.wall / normal.wall, onePass.cpu / normal.cpu);
    std::printf("  cairo PDF        %6.3f / %6.3f\n", cairo.wall, cairo.cpu);
    std::printf("  normal / cairo = %.2f / %.2f, OnePass / cairo = %.2f / %.2f\n", normal.wall / cairo.wall,
                normal.cpu / cairo.cpu, onePass.wall / cairo.wall, onePass.cpu / cairo.cpu);
    return 0;
}

int CompareEncryption(int pages)
{
    const std::string path = TempPdf();
    const TPDFEncryption rc4 = TPDFEncryption::RC4_128, aes = TPDFEncryption::AES256;
    // The baseline uses the same Flate compression in normal mode, so the three rows differ only
    // by encryption.
    const Timing plain = BestOf([&] { WriteDocument(path, pages, false, ctFlate); });
    const Timing rc4Time = BestOf([&] { WriteDocument(path, pages, false, ctFlate, &rc4); });
    const Timing aesTime = BestOf([&] { WriteDocument(path, pages, false, ctFlate, &aes); });
    std::remove(path.c_str());
    std::printf("%d pages of mixed paths, compressed, encrypted, best of 5 (wall / processor seconds):\n", pages);
    std::printf("  no encryption    %6.3f / %6.3f\n", plain.wall, plain.cpu);
    std::printf("  RC4-128          %6.3f / %6.3f\n", rc4Time.wall, rc4Time.cpu);
    std::printf("  AES-256          %6.3f / %6.3f   AES-256 / RC4-128 = %.2f / %.2f\n", aesTime.wall, aesTime.cpu,
                aesTime.wall / rc4Time.wall, aesTime.cpu / rc4Time.cpu);
    return 0;
}

}  // namespace

BENCHMARK(BM_Cairo1000Pages)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Write1000Pages)
    ->ArgNames({"onepass", "flate"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // An option is matched only with its exact argument count; anything else, including benchmark
    // flags, goes to Google Benchmark. std::atoi gives 0 for a non-number.
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0)
        return Compare(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--encryption") == 0)
        return CompareEncryption(std::atoi(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) {
        int pages = std::atoi(argv[2]);
        // Any mode word other than onepass selects the normal writer.
        bool onePass = std::strcmp(argv[3], "onepass") == 0;
        WriteDocument(argv[4], pages, onePass, ctFlate);
        struct rusage ru {};
        // ru_maxrss is the peak for the whole process so far, in kibibytes on Linux, so this mode
        // writes just one document before reading it.
        getrusage(RUSAGE_SELF, &ru);
        std::printf("pages=%d mode=%s peak_rss_kib=%ld\n", pages, argv[3], ru.ru_maxrss);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
