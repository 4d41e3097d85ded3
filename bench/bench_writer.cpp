// Writing speed and memory of the PDF writer core.
//
//   bench_writer                      Google Benchmark runs (pages per second)
//   bench_writer --peak N normal|onepass FILE
//                                     writes N pages once and prints the
//                                     process's peak resident memory
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "pdf/document.h"
#include "pdf/page.h"

using namespace pdf;

namespace {

// Mixed path content: lines, curves, rectangles, ellipses, arcs, states.
void DrawMixed(TPDFPage& p, int i)
{
    p.SetLineWidth(1 + i % 3);
    p.SetRGBStrokeColor((i % 7) / 7.0, 0.3, 0.6);
    for (int k = 0; k < 20; ++k) {
        p.MoveTo(20 + k * 25, 40);
        p.LineTo(30 + k * 25, 300 + (i + k) % 200);
        p.CurveTo(40 + k * 25, 320, 50 + k * 25, 340, 60 + k * 25, 360);
    }
    p.Stroke();
    p.SaveState();
    p.Rectangle(50, 400, 545, 800);
    p.Clip();
    p.NewPath();
    for (int k = 0; k < 10; ++k) {
        p.SetRGBFillColor(k / 10.0, 0.5, 1 - k / 10.0);
        p.Ellipse(60 + k * 40, 420 + k * 30, 160 + k * 40, 500 + k * 30);
        p.Fill();
        p.RoundRect(70 + k * 40, 600, 120 + k * 40, 650, 10, 10);
        p.EoFill();
    }
    p.ArcByAngles(100, 100, 300, 300, i % 360, (i * 7) % 360);
    p.Stroke();
    p.RestoreState();
}

std::string TempPdf()
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/zandrel-bench-" + std::to_string(getpid()) + ".pdf";
}

void WriteDocument(const std::string& path, int pages, bool onePass, TCompressionType compression)
{
    TPDFDocument doc;
    doc.SetFileName(path);
    doc.SetOnePass(onePass);
    doc.SetCompression(compression);
    doc.StartDocument();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            doc.AddPage();
        DrawMixed(*doc.CurrentPage(), i);
    }
    doc.FinishDocument();
}

void BM_Write1000Pages(benchmark::State& state)
{
    const bool onePass = state.range(0) != 0;
    const auto compression = state.range(1) != 0 ? ctFlate : ctNone;
    std::string path = TempPdf();
    for (auto _ : state)
        WriteDocument(path, 1000, onePass, compression);
    state.counters["pages/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_Write1000Pages)
    ->ArgNames({"onepass", "flate"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) {
        int pages = std::atoi(argv[2]);
        bool onePass = std::strcmp(argv[3], "onepass") == 0;
        WriteDocument(argv[4], pages, onePass, ctFlate);
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("pages=%d mode=%s peak_rss_kib=%ld\n", pages, argv[3], ru.ru_maxrss);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
