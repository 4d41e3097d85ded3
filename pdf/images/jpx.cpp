/*
 * Encodes a TBitmap as a JP2 file held in memory, through OpenJPEG. EncodeJPX checks the bitmap
 * and copies it plane by plane into a one-component grey or three-component sRGB image. It then
 * picks the number of wavelet levels and either a PSNR target or lossless coding, and drives the
 * compressor through a stream whose write, skip and seek callbacks grow a Sink vector. The coder's
 * error messages are gathered into a string made for each call and attached to the thrown Error by
 * Fail. TJPXImage::FromBitmap wraps the bytes together with the bitmap's size and its greyness.
 */
#include "pdf/images/jpx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <openjpeg.h>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

// The coded file grows in memory; the JP2 writer seeks back to fill in box
// lengths, so the sink keeps a position of its own.
struct Sink {
    std::vector<std::uint8_t> bytes;
    size_t pos = 0;

    // Only ever grows the buffer; the gap left by a seek or skip past the end is zero-filled, so a
    // later write-back lands on existing bytes.
    void Reach(size_t end)
    {
        if (end > bytes.size())
            bytes.resize(end);
    }
};

// Writes at pos rather than appending, so a seek back followed by a write overwrites earlier bytes
// in place; it always reports the whole size as written.
OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    sink->Reach(sink->pos + size);
    std::memcpy(sink->bytes.data() + sink->pos, buffer, size);
    sink->pos += size;
    return size;
}

// Count may be negative; a skip that would land before the start fails with -1 and leaves pos
// unchanged.
OPJ_OFF_T SinkSkip(OPJ_OFF_T count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const OPJ_OFF_T to = static_cast<OPJ_OFF_T>(sink->pos) + count;
    if (to < 0)
        return -1;
    sink->Reach(static_cast<size_t>(to));
    sink->pos = static_cast<size_t>(to);
    return count;
}

// A negative position is refused; a position beyond the end extends the buffer.
OPJ_BOOL SinkSeek(OPJ_OFF_T to, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    if (to < 0)
        return OPJ_FALSE;
    sink->Reach(static_cast<size_t>(to));
    sink->pos = static_cast<size_t>(to);
    return OPJ_TRUE;
}

// The coder's complaints, kept per call so that threads never mix them.
void KeepMessage(const char* msg, void* user)
{
    // Trailing newlines and spaces are trimmed, empty messages are dropped, and the rest are
    // joined with "; ". For example, "bad size\n" then "stop" gives "bad size; stop".
    auto* text = static_cast<std::string*>(user);
    std::string m = msg ? msg : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' '))
        m.pop_back();
    if (m.empty())
        return;
    if (!text->empty())
        *text += "; ";
    *text += m;
}

void IgnoreMessage(const char*, void*) {}

// Deleters for unique_ptr, so the image, codec and stream are each released on every Fail path.
struct ImageFree {
    void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
struct CodecFree {
    void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct StreamFree {
    void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};

[[noreturn]] void Fail(const std::string& what, const std::string& detail)
{
    // The detail appears in parentheses only when it is non-empty.
    const std::string said = detail.empty() ? what : what + " (" + detail + ")";
    throw Error("JPEG 2000 coding failed: " + said);
}

}  // namespace

double JPXTargetPSNR(int quality)
{
    // Only the low byte counts, kept within 1..100: 300 becomes 44, and 0 becomes 1. A quality of
    // 100 returns 0, which EncodeJPX takes as lossless; a quality of 50 gives 26.3 + 7 = 33.3 dB.
    quality = std::clamp(quality & 0xFF, 1, 100);
    if (quality == 100)
        return 0;
    // Fitted to our JPEG encoder on pages drawn at 150 dpi: at qualities 50
    // to 75 the JPEG reached 30-39 dB, on average what these targets give.
    // The spread between pages is wide (a JPEG's error follows its content,
    // a target here does not), so the match holds on average only.
    return 26.3 + 0.14 * quality;
}

// True only for 8-bit bitmaps whose every palette entry has equal red, green and blue bytes; an
// empty palette counts as grey.
bool IsGreyBitmap(const TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != TPixelFormat::pf8bit)
        return false;
    for (std::uint32_t c : bitmap.Palette())
        if (((c >> 16) & 0xFF) != (c & 0xFF) || ((c >> 8) & 0xFF) != (c & 0xFF))
            return false;
    return true;
}

std::vector<std::uint8_t> EncodeJPX(const TBitmap& bitmap, const TJPXSettings& settings)
{
    if (bitmap.Empty())
        throw Error("JPEG 2000 coding needs a picture: the bitmap is empty");
    if (bitmap.PixelFormat() == TPixelFormat::pf1bit)
        throw Error("JPEG 2000 coding takes grey or colour pictures, not 1-bit bitmaps (code those as masks)");
    const bool grey = IsGreyBitmap(bitmap);
    const int components = grey ? 1 : 3;
    const int w = bitmap.Width();
    const int h = bitmap.Height();

    // Only the first components entries are filled in; the memset leaves the unused third entry
    // zeroed for grey pictures.
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof parms);
    for (int c = 0; c < components; ++c) {
        parms[c].dx = 1;
        parms[c].dy = 1;
        parms[c].w = static_cast<OPJ_UINT32>(w);
        parms[c].h = static_cast<OPJ_UINT32>(h);
        parms[c].prec = 8;
        parms[c].sgnd = 0;
    }
    std::unique_ptr<opj_image_t, ImageFree> image(
        opj_image_create(static_cast<OPJ_UINT32>(components), parms, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image)
        Fail("no memory for a " + std::to_string(w) + " x " + std::to_string(h) + " picture", "");
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(w);
    image->y1 = static_cast<OPJ_UINT32>(h);

    if (grey) {
        const std::vector<std::uint32_t>& palette = bitmap.Palette();
        OPJ_INT32* out = image->comps[0].data;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = bitmap.Row(y);
            for (int x = 0; x < w; ++x)
                *out++ = static_cast<OPJ_INT32>(palette[row[x]] & 0xFF);
        }
    } else {
        // RGBRow turns any non-grey format into interleaved bytes, which are then split into the
        // three planes.
        std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * 3);
        OPJ_INT32* r = image->comps[0].data;
        OPJ_INT32* g = image->comps[1].data;
        OPJ_INT32* b = image->comps[2].data;
        for (int y = 0; y < h; ++y) {
            RGBRow(bitmap, y, rgb.data());
            for (int x = 0; x < w; ++x) {
                *r++ = rgb[3 * static_cast<size_t>(x)];
                *g++ = rgb[3 * static_cast<size_t>(x) + 1];
                *b++ = rgb[3 * static_cast<size_t>(x) + 2];
            }
        }
    }

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_mct = components == 3 ? 1 : 0;
    // Each level of the wavelet halves the picture; a small one takes fewer.
    int levels = 6;
    // Levels drop while 2^(levels-1) exceeds the shorter side. For a shorter side of 20: 32 > 20
    // gives 5, then 16 <= 20 stops there; a 1-pixel side goes down to 1.
    while (levels > 1 && (1 << (levels - 1)) > std::min(w, h))
        --levels;
    p.numresolution = levels;
    // A positive settings.psnr overrides quality. A result of 0 selects the reversible wavelet and
    // lossless coding.
    const double psnr = settings.psnr > 0 ? settings.psnr : JPXTargetPSNR(settings.quality);
    if (psnr > 0) {
        p.irreversible = 1;
        p.cp_fixed_quality = 1;
        p.tcp_distoratio[0] = static_cast<float>(psnr);
    } else {
        p.irreversible = 0;
        p.cp_disto_alloc = 1;
        p.tcp_rates[0] = 0;  // everything: lossless
    }

    std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec)
        Fail("the coder could not be made", "");
    // Errors are collected into messages for Fail; warnings and info are discarded.
    std::string messages;
    opj_set_error_handler(codec.get(), KeepMessage, &messages);
    opj_set_warning_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_info_handler(codec.get(), IgnoreMessage, nullptr);
    if (!opj_setup_encoder(codec.get(), &p, image.get()))
        Fail("the settings were refused", messages);

    Sink sink;
    // OPJ_FALSE makes this an output stream.
    std::unique_ptr<opj_stream_t, StreamFree> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!stream)
        Fail("no memory for the output", "");
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), SinkWrite);
    opj_stream_set_skip_function(stream.get(), SinkSkip);
    opj_stream_set_seek_function(stream.get(), SinkSeek);
    // Start, encode and end must run in this order; each failure reports the messages gathered so
    // far.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()))
        Fail("the coder did not start", messages);
    if (!opj_encode(codec.get(), stream.get()))
        Fail("the picture could not be coded", messages);
    if (!opj_end_compress(codec.get(), stream.get()))
        Fail("the file could not be finished", messages);
    // The stream holds a pointer to sink, so it is destroyed before the bytes are moved out.
    stream.reset();
    return std::move(sink.bytes);
}

TJPXImage TJPXImage::FromBitmap(const TBitmap& bitmap, const TJPXSettings& settings)
{
    TJPXImage image;
    image.data_ = EncodeJPX(bitmap, settings);
    image.width_ = bitmap.Width();
    image.height_ = bitmap.Height();
    // Repeats the test EncodeJPX used, so grey_ matches the component count in data_.
    image.grey_ = IsGreyBitmap(bitmap);
    return image;
}

}  // namespace pdf
