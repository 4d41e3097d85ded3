// Image resources: JPEG passthrough against a plain copy of the same bytes,
// and CCITT Group 4 coding of a scanned-page-sized bitmap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/ccitt.h"

using namespace pdf;

namespace {

// Each name gets its own path for this process under $TMPDIR, or under /tmp when TMPDIR is unset
// or empty, so two bench runs at once never share files.
std::string TempPath(const char* name)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/zandrel-bench-" + std::to_string(getpid()) + "-" + name;
}

// A 12-megapixel photo-like JPEG, made once.
const std::string& PhotoPath()
{
    // The lambda runs once, on the first call, and the static keeps its result, so every later
    // call from any benchmark reuses the same JPEG on disk.
    static const std::string path = [] {
        TBitmap bmp(4000, 3000, TPixelFormat::pf24bit);
        for (int y = 0; y < 3000; ++y) {
            std::uint8_t* row = bmp.Row(y);
            for (int x = 0; x < 4000; ++x) {
                // The three channels come from different functions of x and y (a ramp, a sine wave
                // and an XOR pattern), which gives the encoder varied detail rather than flat
                // colour.
                row[3 * x] = static_cast<std::uint8_t>((x * 7 + y) & 0xFF);
                row[3 * x + 1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 37.0 + y / 53.0));
                row[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            }
        }
        std::vector<std::uint8_t> jpeg = EncodeJPEG(bmp, 90);
        std::string p = TempPath("photo.jpg");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                 static_cast<std::streamsize>(jpeg.size()));
        return p;
    }();
    return path;
}

void BM_JpegIntoPdf(benchmark::State& state)
{
    const std::string out = TempPath("photo.pdf");
    for (auto _ : state) {
        TPDFDocument doc;
        doc.SetFileName(out);
        doc.StartDocument();
        // A height of 446 keeps the photo's 4:3 shape at a width of 595: 595 * 3 / 4 = 446.25, cut
        // to 446.
        doc.CurrentPage()->DrawImage(doc.AddImageFile(PhotoPath(), icJpeg), 0, 0, 595, 446);
        doc.FinishDocument();
    }
    // The JPEG's size is found by opening the file at its end and reading the position. That size
    // times the iteration count is the bytes processed, so the rate compares directly with
    // BM_PlainFileCopy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::ifstream(PhotoPath(), std::ios::ate | std::ios::binary).tellg()));
    std::remove(out.c_str());
}

void BM_PlainFileCopy(benchmark::State& state)
{
    const std::string out = TempPath("copy.jpg");
    for (auto _ : state) {
        std::ifstream in(PhotoPath(), std::ios::binary);
        // The whole file is read into memory and then written out again, the baseline against
        // which the passthrough into a PDF is judged.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::ifstream(PhotoPath(), std::ios::ate | std::ios::binary).tellg()));
    std::remove(out.c_str());
}

void BM_CCITTGroup4Page(benchmark::State& state)
{
    // A 300-dpi A4 page of "text": short dark strokes on lines.
    TBitmap page(2480, 3508, TPixelFormat::pf1bit);
    page.Fill(0xFFFFFF);
    // There are 60 bands of 30 rows each, starting 55 rows apart, covering y = 150 to 3425 inside
    // the 3508-row page.
    for (int line = 0; line < 60; ++line)
        for (int y = 150 + line * 55; y < 150 + line * 55 + 30; ++y)
            for (int x = 200; x < 2280; ++x)
                if (((x / 3) * 2654435761u + static_cast<unsigned>(y / 4) * 40503u) % 7 < 3 && (x / 40) % 6 != 5)
                    page.SetPixelIndex(x, y, 0);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // Clearing the vector keeps its capacity across iterations, so after the first pass the
        // loop times coding rather than buffer growth. bytes_out then reports the size of the last
        // encode.
        out.clear();
        TCCITTCompression::Encode(page, &out, ccGroup4);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

}  // namespace

BENCHMARK(BM_JpegIntoPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CCITTGroup4Page)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
