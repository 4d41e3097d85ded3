// EMF translation speed: every metafile of a folder played onto a page and
// translated, repeatedly; reports records per second.
//   bench_emf DIR [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/emf/parser.h"

namespace {

// Contents of every .emf file, read once in main before any benchmark runs, so file reading stays
// out of the timing.
std::vector<std::vector<std::uint8_t>> g_files;

void BM_TranslateFolder(benchmark::State& state)
{
    // Output path under TMPDIR, or /tmp when it is unset or empty; the process id keeps concurrent
    // runs from writing the same file.
    const char* base = std::getenv("TMPDIR");
    const std::string out = std::string(base && *base ? base : "/tmp") + "/zandrel-bench-emf-" +
                            std::to_string(getpid()) + ".pdf";
    std::uint64_t records = 0;
    for (auto _ : state) {
        pdf::TPDFDocument doc;
        doc.SetFileName(out);
        doc.StartDocument();
        // One page per metafile, the first being the page StartDocument opens.
        for (size_t i = 0; i < g_files.size(); ++i) {
            if (i > 0)
                doc.AddPage();
            pdf::TPDFPage& page = *doc.CurrentPage();
            try {
                page.PlayEMF(g_files[i].data(), g_files[i].size(), 20, 20, 555, 400);
            } catch (const std::exception&) {
                continue;  // a file the reader refuses as a whole
            }
        }
        doc.FinishDocument();
    }
    // Records of all files, counted once by a translation of each.
    for (const auto& f : g_files) {
        pdf::TPDFDocument doc;
        doc.SetFileName(out);
        doc.StartDocument();
        try {
            pdf::emf::TEMWParser parser(*doc.CurrentPage());
            parser.SetMetafile(f.data(), f.size());
            parser.SetPlacement(20, 20, 555, 400);
            parser.Translate();
            records += parser.RecordsPlayed();
        } catch (const std::exception&) {
        }
        // The counting document is abandoned rather than finished.
        doc.Abort();
    }
    // Records of one pass times the iteration count; kIsRate divides by the elapsed time, giving
    // records per second.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(g_files.size());
    std::remove(out.c_str());
}

}  // namespace

BENCHMARK(BM_TranslateFolder)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.path().extension() == ".emf")
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths)
        g_files.push_back(pdf::emf::ReadEMFFile(p));
    // Hides DIR from the benchmark library: for bench_emf DIR --x, argv + 1 becomes {bench_emf,
    // --x} with rest = 2.
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
