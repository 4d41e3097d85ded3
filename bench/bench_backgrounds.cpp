// Page backgrounds in JPEG and in JPEG 2000, and what object streams save.
//
//   bench_backgrounds images PAGE.ppm...
//     For each picture (a page drawn by pdftoppm -r 150), JPEG at qualities
//     50, 60 and 75 (compact layout) beside JPEG 2000 at the same quality
//     number and at the PSNR the JPEG reached: bytes, mean absolute error
//     per channel, PSNR and time to encode.
//   bench_backgrounds objstm PAGES FOLDER
//     One document of PAGES pages, each with text, a link and three small
//     images, written with and without object streams: bytes per page.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "pdf/content/page.h"
#include "pdf/doc/document.h"
#include "pdf/images/jpeg.h"
#include "pdf/images/jpx.h"

using namespace pdf;

namespace {

// Reads a binary P6 picture with a maximum value of 255 into a 24-bit bitmap, three bytes a pixel,
// row by row; anything else throws with the path in the message.
TBitmap ReadPPM(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Consumes the single whitespace byte that ends the header; without it every row would start
    // one byte early and take that byte as its first sample.
    in.get();
    if (magic != "P6" || maxval != 255 || w < 1 || h < 1)
        throw std::runtime_error(path + ": not an 8-bit P6 picture");
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        in.read(reinterpret_cast<char*>(bmp.Row(y)), static_cast<std::streamsize>(w) * 3);
    // Checked once after all rows: a file with fewer than w × h × 3 data bytes leaves the stream
    // failed.
    if (!in)
        throw std::runtime_error(path + ": short file");
    return bmp;
}

// Read cursor over an encoded file held in memory, handed to OpenJPEG as user data; the vector is
// not owned and must outlive the stream.
struct Source {
    const std::vector<std::uint8_t>* data;
    size_t pos = 0;
};

// With 100 bytes and pos 90, a request for 64 copies 10; the next call returns (OPJ_SIZE_T)-1,
// which OpenJPEG takes as end of stream.
OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    const size_t left = s->data->size() - s->pos;
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<size_t>(n, left);
    std::memcpy(buffer, s->data->data() + s->pos, n);
    s->pos += n;
    return n;
}
// Keeps the cursor within 0 and the file size but still reports the full n; from pos 90 of 100, a
// skip of 30 lands on 100.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    s->pos = static_cast<size_t>(std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(s->pos) + n, 0,
                                                       static_cast<OPJ_OFF_T>(s->data->size())));
    return n;
}
OPJ_BOOL Seek(OPJ_OFF_T to, void* user)
{
    auto* s = static_cast<Source*>(user);
    if (to < 0 || static_cast<size_t>(to) > s->data->size())
        return OPJ_FALSE;
    s->pos = static_cast<size_t>(to);
    return OPJ_TRUE;
}

// RGB bytes of a JP2 file (as a reader would show it).
std::vector<std::uint8_t> DecodeJP2(const std::vector<std::uint8_t>& file)
{
    Source src {&file};
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    // Only the address of src is stored, so src must stay alive until the stream is destroyed
    // below.
    opj_stream_set_user_data(stream, &src, nullptr);
    opj_stream_set_user_data_length(stream, file.size());
    opj_stream_set_read_function(stream, Read);
    opj_stream_set_skip_function(stream, Skip);
    opj_stream_set_seek_function(stream, Seek);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_setup_decoder(codec, &p);
    opj_image_t* image = nullptr;
    // Header, decode and end of decompression must run in this order on the same stream; any
    // failure throws.
    if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image) ||
        !opj_end_decompress(codec, stream))
        throw std::runtime_error("JPEG 2000 decoding failed");
    const size_t n = static_cast<size_t>(image->comps[0].w) * image->comps[0].h;
    std::vector<std::uint8_t> rgb(n * 3);
    // A single-component image is grey: its sample is repeated into R, G and B; samples outside 0
    // to 255 are clamped before narrowing to a byte.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[3 * i + c] = static_cast<std::uint8_t>(
                std::clamp(image->comps[image->numcomps == 1 ? 0 : c].data[i], 0, 255));
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return rgb;
}

// Packs the rows into one tight RGB buffer, three bytes a pixel, so a source bitmap and a decoded
// one compare byte for byte.
std::vector<std::uint8_t> Bytes(const TBitmap& bmp)
{
    std::vector<std::uint8_t> out;
    for (int y = 0; y < bmp.Height(); ++y)
        out.insert(out.end(), bmp.Row(y), bmp.Row(y) + bmp.Width() * 3);
    return out;
}

struct Distance {
    double mae = 0;
    double psnr = 0;
};

// Walks a's length, so b must be at least as long; PSNR uses a peak of 255, so an MSE of 1 gives
// 10·log10(65025) ≈ 48.13 dB.
Distance Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double abs = 0, sq = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        abs += std::fabs(d);
        sq += d * d;
    }
    Distance e;
    e.mae = abs / a.size();
    const double mse = sq / a.size();
    // Identical buffers give an MSE of zero, where the logarithm is infinite; 99 dB is reported
    // instead.
    e.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return e;
}

// The best of three runs: the machine is shared, and the least disturbed
// run is the closest to the work itself.
double Seconds(const std::function<void()>& f)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void Row(const char* what, size_t bytes, const Distance& e, double s)
{
    std::printf("  %-26s %9zu B  MAE %5.2f  PSNR %5.2f dB  %6.0f ms\n", what, bytes, e.mae, e.psnr, s * 1000);
}

int Images(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        const TBitmap page = ReadPPM(argv[i]);
        const std::vector<std::uint8_t> source = Bytes(page);
        std::printf("%s (%d x %d)\n", argv[i], page.Width(), page.Height());
        for (int q : {50, 60, 75}) {
            std::vector<std::uint8_t> jpeg;
            // The lambda runs three times inside Seconds; jpeg keeps the last result, which is the
            // one measured.
            const double tj = Seconds([&] { jpeg = EncodeJPEG(page, q, TJPEGLayout::Compact); });
            const Distance ej = Compare(source, Bytes(DecodeJPEG(jpeg.data(), jpeg.size())));
            Row(("JPEG q" + std::to_string(q)).c_str(), jpeg.size(), ej, tj);

            std::vector<std::uint8_t> jpx;
            const double tq = Seconds([&] { jpx = EncodeJPX(page, q); });
            Row(("JPX q" + std::to_string(q)).c_str(), jpx.size(), Compare(source, DecodeJP2(jpx)), tq);

            // The lowest target whose result is as close as the JPEG, by
            // PSNR and then by mean error.
            for (bool byMean : {false, true}) {
                // Bisection on the JPX PSNR target between 20 and 60 dB; eight halvings narrow the
                // interval to 40/256 ≈ 0.16 dB.
                double lo = 20, hi = 60;
                std::vector<std::uint8_t> best;
                Distance bestDistance;
                double bestTime = 0;
                for (int step = 0; step < 8; ++step) {
                    const double mid = (lo + hi) / 2;
                    TJPXSettings s;
                    s.psnr = mid;
                    std::vector<std::uint8_t> coded = EncodeJPX(page, s);
                    const Distance e = Compare(source, DecodeJP2(coded));
                    // A target that matches or beats the JPEG lowers hi and keeps its output; a
                    // miss raises lo.
                    if (byMean ? e.mae <= ej.mae : e.psnr >= ej.psnr) {
                        hi = mid;
                        best = coded;
                        bestDistance = e;
                    } else {
                        lo = mid;
                    }
                }
                // hi only moves on a pass, so it equals the target that produced best; if no
                // target passed, no row is printed for this criterion.
                if (!best.empty()) {
                    TJPXSettings s;
                    s.psnr = hi;
                    bestTime = Seconds([&] { EncodeJPX(page, s); });
                }
                char label[64];
                std::snprintf(label, sizeof label, "JPX, JPEG's %s (%.1f dB)", byMean ? "MAE" : "PSNR", hi);
                if (!best.empty())
                    Row(label, best.size(), bestDistance, bestTime);
            }
        }
    }
    return 0;
}

// Synthetic 96 × 64 pattern; the seed shifts red and blue so each image differs, and the byte
// casts wrap: x = 95, seed = 5 gives red 390 mod 256 = 134.
TBitmap Picture(int seed)
{
    TBitmap bmp(96, 64, TPixelFormat::pf24bit);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            bmp.SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(x * 2 + seed * 40), static_cast<std::uint8_t>(y * 3),
                                        static_cast<std::uint8_t>((x ^ y) + seed)));
    return bmp;
}

// Writes the test document in one pass with Flate and returns the size of the finished file, read
// by opening it at its end.
size_t WriteDocument(int pages, const std::string& path, bool objectStreams)
{
    TPDFDocument doc;
    doc.SetObjectStreams(objectStreams);
    doc.SetCompression(ctFlate);
    doc.SetOnePass(true);
    doc.SetFileName(path);
    doc.StartDocument();
    for (int p = 0; p < pages; ++p) {
        // The first page is used as it stands after StartDocument, so pages are added only from
        // the second on.
        if (p > 0)
            doc.AddPage();
        TPDFPage* page = doc.CurrentPage();
        page->SelectFont("Helvetica", 0, 12, 0);
        page->DrawText(40, 40, 0, "Page " + std::to_string(p + 1));
        page->AddURLLink(40, 60, 200, 80, "https://example.com/" + std::to_string(p));
        for (int k = 0; k < 3; ++k)
            page->DrawImage(doc.AddImage(Picture(p * 3 + k), icJpeg), 40 + k * 110, 200, 96, 64);
    }
    doc.FinishDocument();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<size_t>(in.tellg());
}

int ObjectStreams(int pages, const std::string& folder)
{
    const size_t off = WriteDocument(pages, folder + "/table.pdf", false);
    const size_t on = WriteDocument(pages, folder + "/objstm.pdf", true);
    std::printf("%d pages, 3 images each: table %zu B, object streams %zu B, saved %.1f B a page (%.1f %%)\n",
                pages, off, on, (static_cast<double>(off) - on) / pages, 100.0 * (off - on) / off);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // images needs at least one path and objstm exactly two arguments; other input gets the
        // usage line and exit code 2, while any thrown error, a bad page count from stoi included,
        // exits with 1.
        if (argc >= 3 && std::string(argv[1]) == "images")
            return Images(argc, argv);
        if (argc == 4 && std::string(argv[1]) == "objstm")
            return ObjectStreams(std::stoi(argv[2]), argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_backgrounds: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_backgrounds images PAGE.ppm... | objstm PAGES FOLDER\n");
    return 2;
}
