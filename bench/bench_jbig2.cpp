// Bytes of JBIG2 against CCITT Group 4 on the same one-bit pages, coded in
// order as the masks of one document (so later pages share the symbols of
// earlier ones), and the time each page takes to code.
//
//   bench_jbig2 page1.pbm page2.pbm ...     (P4 files, e.g. pdftoppm -mono -r 300)
//
// bench/jbig2/run makes such pages from corpus documents and runs it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/images/ccitt.h"
#include "pdf/images/jbig2.h"

using namespace pdf;

namespace {

bool ReadPbm(const std::string& path, TBitmap* out)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                at = bytes.find('\n', at);
            ++at;
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    if (token() != "P4")
        return false;
    const int w = std::stoi(token()), h = std::stoi(token());
    ++at;
    TBitmap b(w, h, TPixelFormat::pf1bit);
    if (bytes.size() < at + b.RowBytes() * size_t(h))
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(b.Row(y), bytes.data() + at + size_t(y) * b.RowBytes(), b.RowBytes());
    *out = std::move(b);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s page.pbm...\n", argv[0]);
        return 2;
    }
    TJBIG2Store store;
    size_t totalG4 = 0, totalJbig2 = 0;
    double totalMs = 0, worstMs = 0;
    std::printf("%-48s %9s %9s %9s %7s %8s\n", "page", "G4", "JBIG2", "symbols", "G4/J", "ms");
    for (int i = 1; i < argc; ++i) {
        TBitmap page;
        if (!ReadPbm(argv[i], &page)) {
            std::fprintf(stderr, "%s: not a P4 file\n", argv[i]);
            return 1;
        }
        std::vector<std::uint8_t> g4;
        TCCITTCompression::Encode(page, &g4, ccGroup4);
        const auto t0 = std::chrono::steady_clock::now();
        const TJBIG2Mask mask = EncodeJBIG2Mask(page, store);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const size_t jbig2 = mask.page.size() + mask.newSymbolBytes;
        totalG4 += g4.size();
        totalJbig2 += jbig2;
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        std::string name = argv[i];
        if (name.size() > 48)
            name = "..." + name.substr(name.size() - 45);
        std::printf("%-48s %9zu %9zu %9zu %7.2f %8.1f\n", name.c_str(), g4.size(), jbig2, mask.newSymbols,
                    double(g4.size()) / double(jbig2), ms);
    }
    std::printf("%-48s %9zu %9zu %9zu %7.2f %8.1f  (worst page %.1f ms)\n", "total", totalG4, totalJbig2,
                store.SymbolCount(), double(totalG4) / double(totalJbig2), totalMs, worstMs);
    return 0;
}
