// Font programs: the 8-bit subset of Liberation Sans (20 characters) and the
// Unicode form's program of a CJK collection face (200 characters), each
// beside hb-subset doing the same cut in this process (from the face file's
// bytes to the finished program), and building the Unicode form's data for
// that face. The bytes_out counters give each program's size.
//   bench_fonts LATIN.ttf CJK.ttc [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifdef ZANDREL_HAVE_HB_SUBSET
#include <hb-subset.h>
#endif

#include "pdf/fonts/subset.h"
#include "pdf/fonts/truetype.h"

namespace {

std::string g_latin, g_cjk;

const std::vector<std::uint16_t>& LatinCodes()
{
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> c;
        for (char ch : std::string(" ,.ABCDEHIJRTabdeimn"))
            c.push_back(static_cast<std::uint16_t>(ch));
        std::sort(c.begin(), c.end());
        return c;
    }();
    return codes;
}

// 200 ideographs spread over the start of the unified block.
const std::vector<std::uint16_t>& CjkCodes()
{
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> c;
        for (std::uint16_t u = 0x4E00; c.size() < 200; u += 7)
            c.push_back(u);
        return c;
    }();
    return codes;
}

void BM_SubsetLatin20(benchmark::State& state)
{
    std::string out;
    for (auto _ : state) {
        out.clear();
        pdf::MakeFontSubset(pdf::TFontFile::FromPath(g_latin), "Liberation Sans", 0, out, LatinCodes());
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
    std::string out;
    for (auto _ : state) {
        pdf::TTTFData data(pdf::TFontFile::FromPath(g_cjk), "CJK", 0, true);
        for (std::uint16_t u : CjkCodes())
            data.UseChar(u);
        out.clear();
        data.WriteFontProgram(out);
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

#ifdef ZANDREL_HAVE_HB_SUBSET
// hb-subset with its default settings, from the file to the program's bytes.
void HbSubset(benchmark::State& state, const std::string& path, const std::vector<std::uint16_t>& codes)
{
    unsigned size = 0;
    for (auto _ : state) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
        if (!blob) {
            state.SkipWithError("cannot read the face");
            return;
        }
        hb_face_t* face = hb_face_create(blob, 0);
        hb_subset_input_t* input = hb_subset_input_create_or_fail();
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (std::uint16_t u : codes)
            hb_set_add(unicodes, u);
        hb_face_t* subset = hb_subset_or_fail(face, input);
        hb_blob_t* bytes = subset ? hb_face_reference_blob(subset) : hb_blob_get_empty();
        size = hb_blob_get_length(bytes);
        benchmark::DoNotOptimize(hb_blob_get_data(bytes, nullptr));
        hb_blob_destroy(bytes);
        hb_face_destroy(subset);
        hb_subset_input_destroy(input);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    state.counters["bytes_out"] = static_cast<double>(size);
}

void BM_HbSubsetLatin20(benchmark::State& state)
{
    HbSubset(state, g_latin, LatinCodes());
}

void BM_HbSubsetCjk200(benchmark::State& state)
{
    HbSubset(state, g_cjk, CjkCodes());
}
#endif

}  // namespace

BENCHMARK(BM_SubsetLatin20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TTFDataCjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeProgramCjk200)->Unit(benchmark::kMillisecond);
#ifdef ZANDREL_HAVE_HB_SUBSET
BENCHMARK(BM_HbSubsetLatin20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HbSubsetCjk200)->Unit(benchmark::kMillisecond);
#endif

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
