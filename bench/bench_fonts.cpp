// Font subsetting: the 8-bit subset of Liberation Sans (20 characters) and
// the Unicode form's program of a CJK collection face (200 characters), and
// building the Unicode form's data for that face.
//   bench_fonts LATIN.ttf CJK.ttc [--out DIR]   (DIR receives the outputs)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pdf/subset.h"
#include "pdf/truetype.h"

namespace {

std::string g_latin, g_cjk;

const std::vector<std::uint16_t>& LatinCodes()
{
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> c;
        for (char ch : std::string(" ,.ABCDEHIJRTabdeimnorst").substr(0, 20))
            c.push_back(static_cast<std::uint16_t>(ch));
        std::sort(c.begin(), c.end());
        return c;
    }();
    return codes;
}

// 200 common ideographs from the start of the unified block's frequent range.
std::vector<std::uint16_t> CjkCodes()
{
    std::vector<std::uint16_t> c;
    for (std::uint16_t u = 0x4E00; c.size() < 200; u += 7)
        c.push_back(u);
    return c;
}

void BM_SubsetLatin20(benchmark::State& state)
{
    const pdf::TFontFile font = pdf::TFontFile::FromPath(g_latin);
    std::string out;
    for (auto _ : state) {
        out.clear();
        pdf::MakeFontSubset(font, "Liberation Sans", 0, out, LatinCodes());
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

void BM_TTFDataCjk(benchmark::State& state)
{
    for (auto _ : state) {
        pdf::TTTFData data(pdf::TFontFile::FromPath(g_cjk), "CJK", 0, true);
        benchmark::DoNotOptimize(data.NumGlyphs());
    }
}

void BM_UnicodeProgramCjk200(benchmark::State& state)
{
    const std::vector<std::uint16_t> codes = CjkCodes();
    std::string out;
    for (auto _ : state) {
        pdf::TTTFData data(pdf::TFontFile::FromPath(g_cjk), "CJK", 0, true);
        for (std::uint16_t u : codes)
            data.UseChar(u);
        out.clear();
        data.WriteFontProgram(out);
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

}  // namespace

BENCHMARK(BM_SubsetLatin20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TTFDataCjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeProgramCjk200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LATIN.ttf CJK.ttc [benchmark flags]\n", argv[0]);
        return 2;
    }
    g_latin = argv[1];
    g_cjk = argv[2];
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
