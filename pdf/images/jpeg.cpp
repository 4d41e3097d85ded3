/*
 * Decodes JPEG data into bitmaps, either full size or scaled down by eighths toward a minimum
 * size, with four-component CMYK or YCCK converted to RGB. It also reads headers and Exif
 * orientation, encodes RGB rows into JPEG, and checks a file's marker layout before its bytes are
 * kept. Every libjpeg call sits in one of four setjmp functions (StartHeader, StartScaled,
 * DecodeRows, CompressRows) that return false after a jump; the caller then throws through
 * ThrowJpeg while a guard destroys the libjpeg object. TJPEGScaledDecoder needs its calls in
 * order: construct (reads the header), then Scale, then DecodeInto once. Input comes from memory
 * or from a descriptor through FileSource.
 */
#include "pdf/images/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>
#include <jerror.h>

#include <unistd.h>

#include "pdf/core/errors.h"
#include "pdf/core/readfile.h"

// libjpeg reports fatal errors through a callback that must not return.
// Throwing through its C frames is undefined, so every libjpeg call runs
// inside a small function that holds the setjmp point and owns no C++
// objects; the callback longjmps there, and the C++ caller turns the saved
// message into a pdf::Error after the libjpeg object is destroyed.

namespace pdf {

namespace {

// Progressive files with absurd numbers of scans make decoding very slow.
constexpr int kMaxScans = 1000;

// Extends libjpeg's error record with the jump target and a message buffer that outlives the jump,
// so the text is still readable after the libjpeg object has been destroyed.
struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg casts between the two
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Running out of data after the last scan of a single-scan file only
    // loses the end marker; anywhere else it loses picture data.
    bool tolerateEndOfFile;
};

// Formats the pending libjpeg message into err->message before jumping, which is the text
// ThrowJpeg later reports; it never returns to libjpeg.
void OnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Negative levels are warnings. Two of them are made fatal: a hit marker always, and an unexpected
// end of file unless tolerateEndOfFile is set. All other warnings are only counted.
void OnEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    // HIT_MARKER: the entropy decoder needed bits that are not there.
    if (code == JWRN_HIT_MARKER || (code == JWRN_JPEG_EOF && !err->tolerateEndOfFile))
        OnErrorExit(cinfo);
    cinfo->err->num_warnings++;
}

// Silences libjpeg's message output, so nothing is printed; messages reach the caller only through
// the thrown error.
void OnOutputMessage(j_common_ptr) {}

// Must run before jpeg_create_*, which expects cinfo.err to be set. It also resets the message and
// makes end of file fatal by default, so each object starts strict.
void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.message[0] = '\0';
    err.tolerateEndOfFile = false;
}

// Runs from libjpeg's progress hook. Past kMaxScans scans it jumps out with its own message;
// format_message is not used here because there is no libjpeg message code for this case.
void OnProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "JPEG file has more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

// Plain data only, so it can live inside the setjmp regions. Because `created` is written through
// a pointer rather than held in a local, its value is still reliable after a longjmp, and it tells
// the guard whether jpeg_destroy_decompress is due.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    bool created;
};

// Destroys the libjpeg object on every path out of the C++ caller.
class DecompressorGuard {
public:
    // Clears `created` first, so a failure in StartHeader before jpeg_create_decompress leaves
    // nothing to destroy.
    explicit DecompressorGuard(Decompressor& d) : d_(d) { d_.created = false; }
    ~DecompressorGuard()
    {
        if (d_.created)
            jpeg_destroy_decompress(&d_.cinfo);
    }
    DecompressorGuard(const DecompressorGuard&) = delete;
    DecompressorGuard& operator=(const DecompressorGuard&) = delete;

private:
    Decompressor& d_;
};

// Used only after a setjmp function has returned false; an empty message can occur when the jump
// came without any text being written.
[[noreturn]] void ThrowJpeg(const ErrorManager& err)
{
    throw Error(std::string("JPEG error: ") + (err.message[0] ? err.message : "unknown failure"));
}

// ---- setjmp regions: libjpeg calls and plain data only ----

// A file read as libjpeg asks for more, as its stdio source does but on a
// descriptor: interrupted reads are retried, a failed read is an error and
// the end of the file gets the usual warning and a made-up end marker.
struct FileSource {
    jpeg_source_mgr pub;  // first: libjpeg casts between the two
    int fd;
    JOCTET buffer[64 * 1024];
};

void FileSourceInit(j_decompress_ptr) {}

// Never suspends, since it always returns TRUE. A failed read jumps out through ERREXIT. At end of
// file it warns (fatal unless tolerated) and hands libjpeg a two-byte end-of-image marker, so
// decoding can finish cleanly.
boolean FileSourceFill(j_decompress_ptr cinfo)
{
    auto* s = reinterpret_cast<FileSource*>(cinfo->src);
    ssize_t n;
    do
        n = read(s->fd, s->buffer, sizeof s->buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

// Skips across refills. Example: count 100 with 30 bytes buffered leaves count 70, refills, then
// advances 70 within the new buffer.
void FileSourceSkip(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0)
        return;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        FileSourceFill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void FileSourceTerm(j_decompress_ptr) {}

// Reads from data (size bytes) or, when file is given, from its descriptor.
bool StartHeader(Decompressor* d, const uint8_t* data, size_t size, FileSource* file = nullptr)
{
    // The error manager must be attached before setjmp and jpeg_create_decompress, because create
    // can already report failures through it.
    InitErrors(d->err);
    d->cinfo.err = &d->err.pub;
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->progress.progress_monitor = OnProgress;
    d->cinfo.progress = &d->progress;
    if (file) {
        file->pub.init_source = FileSourceInit;
        file->pub.fill_input_buffer = FileSourceFill;
        file->pub.skip_input_data = FileSourceSkip;
        file->pub.resync_to_restart = jpeg_resync_to_restart;
        file->pub.term_source = FileSourceTerm;
        file->pub.bytes_in_buffer = 0;
        file->pub.next_input_byte = nullptr;
        d->cinfo.src = &file->pub;
    } else {
        jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
    }
    // Keeps APP1 segments up to their largest possible size, so HeaderOf can search them for Exif
    // orientation.
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

// Output size becomes eighths/8 of the picture. jpeg_calc_output_dimensions fills output_width and
// output_height before any decoding starts, which lets callers size their bitmap first.
bool StartScaled(Decompressor* d, unsigned eighths, J_COLOR_SPACE out)
{
    if (setjmp(d->err.jump))
        return false;
    d->cinfo.scale_num = eighths;
    d->cinfo.scale_denom = 8;
    d->cinfo.out_color_space = out;
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

struct DecodeTarget {
    uint8_t** rows;        // one pointer per output row
    uint8_t* cmykRow;      // scratch row for four-component data, or null
    bool inverted;         // four-component data stored inverted
    int width;
    const std::function<void(int)>* rowsDone;  // or null
};

// Rows go straight into the caller's bitmap unless four-component data is decoded, in which case
// each row lands in cmykRow and is folded into three bytes per pixel. rowsDone is called every 16
// rows and after the last row.
bool DecodeRows(Decompressor* d, const DecodeTarget* t)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_start_decompress(&d->cinfo);
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        uint8_t* dst = t->rows[d->cinfo.output_scanline];
        JSAMPROW row = t->cmykRow ? t->cmykRow : dst;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1)
            continue;  // a suspending source never happens with memory input
        if (t->cmykRow) {
            const uint8_t* s = t->cmykRow;
            for (int x = 0; x < t->width; ++x, s += 4, dst += 3) {
                unsigned c = s[0], m = s[1], y = s[2], k = s[3];
                if (!t->inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                // Inverted values are the amounts of white left by each ink.
                dst[0] = uint8_t((c * k + 127) / 255);
                dst[1] = uint8_t((m * k + 127) / 255);
                dst[2] = uint8_t((y * k + 127) / 255);
            }
        }
        const JDIMENSION done = d->cinfo.output_scanline;
        if (t->rowsDone && (done % 16 == 0 || done == d->cinfo.output_height))
            (*t->rowsDone)(int(done));
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

TJPEGColorSpace MapColorSpace(J_COLOR_SPACE cs)
{
    switch (cs) {
    case JCS_GRAYSCALE: return TJPEGColorSpace::jcsGrayscale;
    case JCS_RGB: return TJPEGColorSpace::jcsRGB;
    case JCS_YCbCr: return TJPEGColorSpace::jcsYCbCr;
    case JCS_CMYK: return TJPEGColorSpace::jcsCMYK;
    case JCS_YCCK: return TJPEGColorSpace::jcsYCCK;
    default: return TJPEGColorSpace::jcsUnknown;
    }
}

// Takes the orientation from the first APP1 whose Exif value is not 1; otherwise the header keeps
// its default. Four components with an Adobe marker are taken as inverted CMYK.
TJPEGHeader HeaderOf(const jpeg_decompress_struct& c)
{
    TJPEGHeader h;
    h.width = int(c.image_width);
    h.height = int(c.image_height);
    h.components = c.num_components;
    h.colorSpace = MapColorSpace(c.jpeg_color_space);
    h.progressive = c.progressive_mode != 0;
    h.adobeMarker = c.saw_Adobe_marker != 0;
    h.adobeTransform = c.saw_Adobe_marker ? int(c.Adobe_transform) : -1;
    h.invertedCMYK = c.saw_Adobe_marker && c.num_components == 4;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            const int o = ExifOrientation(m->data, m->data_length);
            if (o != 1) {
                h.orientation = o;
                break;
            }
        }
    return h;
}

// ---- encoding ----

struct GrowingDestination {
    // An output buffer on the C heap that doubles as libjpeg fills it; `used` is valid only after
    // DestTerm.
    jpeg_destination_mgr pub;  // first: libjpeg casts between the two
    uint8_t* buffer;
    size_t capacity;
    size_t used;
};

// Starts with 64 KiB. A failed malloc jumps out, so `buffer` is either valid or null for the
// cleanup to free.
void DestInit(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    d->capacity = 1 << 16;
    d->buffer = static_cast<uint8_t*>(std::malloc(d->capacity));
    if (!d->buffer)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
}

// libjpeg calls this when the whole buffer is full, so writing resumes at the old capacity.
// Example: 65536 grows to 131072, with the next byte at 65536 and 65536 bytes free. A failed
// realloc leaves the old block in `buffer` for freeing.
boolean DestEmpty(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    const size_t bigger = d->capacity * 2;
    auto* p = static_cast<uint8_t*>(std::realloc(d->buffer, bigger));
    if (!p)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    d->buffer = p;
    d->pub.next_output_byte = p + d->capacity;
    d->pub.free_in_buffer = bigger - d->capacity;
    d->capacity = bigger;
    return TRUE;
}

// Bytes written are the capacity minus what is still free.
void DestTerm(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    d->used = d->capacity - d->pub.free_in_buffer;
}

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    GrowingDestination dest;
    bool created;
};

// Arguments for CompressRows, held as plain data so that no C++ object lives inside the setjmp
// region.
struct EncodeSource {
    const TJPEGRowSource* rows;
    uint8_t* scratch;  // one RGB row
    int width;
    int height;
    int quality;
    TJPEGLayout layout;
};

// Always encodes three-component RGB. The Compact layout adds optimized Huffman tables and
// libjpeg's simple progressive script. Each row comes from the row source, which returns either
// its own data or the scratch row it filled.
bool CompressRows(Compressor* c, const EncodeSource* s)
{
    InitErrors(c->err);
    c->cinfo.err = &c->err.pub;
    if (setjmp(c->err.jump))
        return false;
    jpeg_create_compress(&c->cinfo);
    c->created = true;
    c->dest.pub.init_destination = DestInit;
    c->dest.pub.empty_output_buffer = DestEmpty;
    c->dest.pub.term_destination = DestTerm;
    c->cinfo.dest = &c->dest.pub;
    c->cinfo.image_width = JDIMENSION(s->width);
    c->cinfo.image_height = JDIMENSION(s->height);
    c->cinfo.input_components = 3;
    c->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c->cinfo);
    jpeg_set_quality(&c->cinfo, s->quality, TRUE);
    if (s->layout == TJPEGLayout::Compact) {
        c->cinfo.optimize_coding = TRUE;
        jpeg_simple_progression(&c->cinfo);
    }
    jpeg_start_compress(&c->cinfo, TRUE);
    while (c->cinfo.next_scanline < c->cinfo.image_height) {
        // jpeg_write_scanlines takes non-const rows; the const_cast only meets that signature.
        JSAMPROW row = const_cast<JSAMPROW>((*s->rows)(int(c->cinfo.next_scanline), s->scratch));
        jpeg_write_scanlines(&c->cinfo, &row, 1);
    }
    jpeg_finish_compress(&c->cinfo);
    return true;
}

}  // namespace

// Returns 1 for anything it cannot read. The APP1 data is "Exif\0\0" followed by a TIFF header:
// byte order, the value 42, then the offset of the first directory, counted from the TIFF header.
// At least 14 bytes are needed for that. Each directory entry is 12 bytes; tag 0x0112 must be a
// single SHORT.
int ExifOrientation(const uint8_t* data, size_t size)
{
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < 6 + 8 || std::memcmp(data, kExif, 6) != 0)
        return 1;
    const uint8_t* t = data + 6;
    const size_t n = size - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](size_t at) -> unsigned {
        return little ? unsigned(t[at]) | unsigned(t[at + 1]) << 8 : unsigned(t[at]) << 8 | unsigned(t[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 1;
    const uint32_t ifd = u32(4);
    // The directory offset must leave room for its two-byte entry count; an offset below 8 would
    // fall inside the header itself.
    if (ifd < 8 || ifd > n - 2)
        return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = size_t(ifd) + 2 + size_t(i) * 12;
        if (e + 12 > n)
            return 1;
        if (u16(e) != 0x0112)
            continue;
        // A SHORT, one value, kept in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1)
            return 1;
        const unsigned v = u16(e + 8);
        // Values outside 1..8 are treated as 1, the same as a missing tag.
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

namespace {

// Sets the scale and colour space of a scaled decode on a header already
// read; true for four-component data.
bool SetScale(Decompressor& d, int minWidth, int minHeight)
{
    // A scaled decode never tolerates a cut-short file.
    d.err.tolerateEndOfFile = false;
    const unsigned long w = d.cinfo.image_width, h = d.cinfo.image_height;
    // Eighths: libjpeg rounds the scaled sides up, as here.
    unsigned eighths = 1;
    // Finds the smallest eighths, up to 8, at which both sides reach their minimum; a minimum
    // below 1 counts as 1. Example: 4000x3000 with minimum 600x600 gives 500x375 at 1/8 and
    // 1000x750 at 2/8, so 2 is chosen.
    while (eighths < 8 && ((w * eighths + 7) / 8 < static_cast<unsigned long>(std::max(1, minWidth)) ||
                           (h * eighths + 7) / 8 < static_cast<unsigned long>(std::max(1, minHeight))))
        ++eighths;
    const bool fourComponents = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    if (!fourComponents && d.cinfo.num_components != 1 && d.cinfo.num_components != 3)
        throw Error("JPEG error: unsupported colour space with " + std::to_string(d.cinfo.num_components) +
                    " components");
    if (!StartScaled(&d, eighths, fourComponents ? JCS_CMYK : JCS_RGB))
        ThrowJpeg(d.err);
    const uint64_t ow = d.cinfo.output_width, oh = d.cinfo.output_height;
    // The size limit is checked on the scaled output at four bytes per pixel, before any decode
    // buffers are allocated.
    if (ow > uint64_t(kMaxBitmapDimension) || oh > uint64_t(kMaxBitmapDimension) || ow * oh * 4 > kMaxBitmapBytes)
        throw Error("JPEG picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    d.cinfo.mem->max_memory_to_use = long(2 * kMaxBitmapBytes);
    return fourComponents;
}

}  // namespace

// Kept on the heap so its address stays fixed, because libjpeg holds pointers into it (err, src,
// progress). The two flags enforce the call order.
struct TJPEGScaledDecoder::TState {
    Decompressor d;
    FileSource file;
    bool scaled = false;
    bool decoded = false;
    TState() { d.created = false; }
    ~TState()
    {
        if (d.created)
            jpeg_destroy_decompress(&d.cinfo);
    }
};

TJPEGScaledDecoder::TJPEGScaledDecoder(const uint8_t* data, size_t size) : state_(std::make_unique<TState>())
{
    if (!StartHeader(&state_->d, data, size))
        ThrowJpeg(state_->d.err);
    header_ = HeaderOf(state_->d.cinfo);
}

// Reads from the descriptor's current position; this code never closes it.
TJPEGScaledDecoder::TJPEGScaledDecoder(int fd) : state_(std::make_unique<TState>())
{
    state_->file.fd = fd;
    if (!StartHeader(&state_->d, nullptr, 0, &state_->file))
        ThrowJpeg(state_->d.err);
    header_ = HeaderOf(state_->d.cinfo);
}

TJPEGScaledDecoder::~TJPEGScaledDecoder() = default;

// May be called again before DecodeInto; the last call sets the output size.
void TJPEGScaledDecoder::Scale(int minWidth, int minHeight)
{
    if (state_->decoded)
        throw Error("JPEG error: the picture has already been decoded");
    fourComponents_ = SetScale(state_->d, minWidth, minHeight);
    width_ = int(state_->d.cinfo.output_width);
    height_ = int(state_->d.cinfo.output_height);
    state_->scaled = true;
}

void TJPEGScaledDecoder::DecodeInto(TBitmap& bmp, const std::function<void(int)>& rowsDone)
{
    if (!state_->scaled || state_->decoded)
        throw Error("JPEG error: the decoder has no scale set or has already decoded");
    if (bmp.PixelFormat() != TPixelFormat::pf24bit || bmp.Width() != width_ || bmp.Height() != height_)
        throw Error("JPEG error: the bitmap to decode into is not of the picture's scaled size");
    // Set before decoding, so a failed decode cannot be retried on a libjpeg object that has
    // already used up part of its input.
    state_->decoded = true;
    Decompressor& d = state_->d;
    std::vector<uint8_t*> rows(size_t(bmp.Height()));
    for (int y = 0; y < bmp.Height(); ++y)
        rows[size_t(y)] = bmp.Row(y);
    std::vector<uint8_t> cmyk(fourComponents_ ? size_t(bmp.Width()) * 4 : 0);
    // The inverted flag is the same rule HeaderOf uses for invertedCMYK.
    const DecodeTarget target{rows.data(), fourComponents_ ? cmyk.data() : nullptr,
                              d.cinfo.saw_Adobe_marker != 0 && d.cinfo.num_components == 4, bmp.Width(),
                              rowsDone ? &rowsDone : nullptr};
    if (!DecodeRows(&d, &target))
        ThrowJpeg(d.err);
}

// The bitmap is made at the scaled size that Scale computed, which is what DecodeInto requires.
TBitmap DecodeJPEGScaled(const uint8_t* data, size_t size, int minWidth, int minHeight)
{
    TJPEGScaledDecoder decoder(data, size);
    decoder.Scale(minWidth, minHeight);
    TBitmap bmp(decoder.Width(), decoder.Height(), TPixelFormat::pf24bit);
    decoder.DecodeInto(bmp, {});
    return bmp;
}

TJPEGHeader ReadJPEGHeader(const uint8_t* data, size_t size)
{
    Decompressor d;
    DecompressorGuard guard(d);
    if (!StartHeader(&d, data, size))
        ThrowJpeg(d.err);
    return HeaderOf(d.cinfo);
}

TBitmap DecodeJPEG(const uint8_t* data, size_t size)
{
    Decompressor d;
    DecompressorGuard guard(d);
    if (!StartHeader(&d, data, size))
        ThrowJpeg(d.err);
    const TJPEGHeader header = HeaderOf(d.cinfo);
    // A cut-short ending is tolerated only for a sequential file whose first scan holds every
    // component, where a missing end most likely loses only the end marker.
    d.err.tolerateEndOfFile = !d.cinfo.progressive_mode && d.cinfo.comps_in_scan == d.cinfo.num_components;

    // Grayscale decodes to 8-bit; CMYK and YCCK are converted to 24-bit RGB; any other
    // three-component space is read as RGB.
    TPixelFormat format = TPixelFormat::pf24bit;
    bool fourComponents = false;
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.cinfo.out_color_space = JCS_GRAYSCALE;
        format = TPixelFormat::pf8bit;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d.cinfo.out_color_space = JCS_CMYK;
        fourComponents = true;
        break;
    default:
        if (d.cinfo.num_components != 3)
            throw Error("JPEG error: unsupported colour space with " + std::to_string(d.cinfo.num_components) +
                        " components");
        d.cinfo.out_color_space = JCS_RGB;
        break;
    }
    // Checked before libjpeg allocates its own buffers for the picture.
    if (header.width > kMaxBitmapDimension || header.height > kMaxBitmapDimension ||
        uint64_t(header.width) * uint64_t(header.height) * uint64_t(fourComponents ? 4 : header.components) >
            kMaxBitmapBytes)
        throw Error("JPEG picture too large: " + std::to_string(header.width) + " x " +
                    std::to_string(header.height) + " pixels");
    // Caps libjpeg's own working memory at twice the bitmap limit.
    d.cinfo.mem->max_memory_to_use = long(2 * kMaxBitmapBytes);

    TBitmap bmp(header.width, header.height, format);
    std::vector<uint8_t*> rows(size_t(bmp.Height()));
    for (int y = 0; y < bmp.Height(); ++y)
        rows[size_t(y)] = bmp.Row(y);
    std::vector<uint8_t> cmyk(fourComponents ? size_t(bmp.Width()) * 4 : 0);
    const DecodeTarget target{rows.data(), fourComponents ? cmyk.data() : nullptr, header.invertedCMYK,
                              bmp.Width(), nullptr};
    if (!DecodeRows(&d, &target))
        ThrowJpeg(d.err);
    return bmp;
}

std::vector<uint8_t> EncodeJPEGRows(int width, int height, int quality, const TJPEGRowSource& rows,
                                    TJPEGLayout layout)
{
    if (width < 1 || height < 1)
        throw Error("JPEG error: cannot encode an empty picture");
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension)
        throw Error("JPEG error: picture too large to encode");
    // Quality is forced into 1..100; for example 0 becomes 1 and 150 becomes 100.
    int q = quality & 0xFF;
    q = std::clamp(q, 1, 100);
    std::vector<uint8_t> scratch(size_t(width) * 3);
    const EncodeSource source{&rows, scratch.data(), width, height, q, layout};

    // buffer and `created` are cleared before anything can fail, so Cleanup always frees or
    // destroys only what exists.
    Compressor c;
    c.created = false;
    c.dest.buffer = nullptr;
    c.dest.used = 0;
    // A row source that throws leaves CompressRows by the exception.
    struct Cleanup {
        Compressor& c;
        ~Cleanup()
        {
            if (c.created)
                jpeg_destroy_compress(&c.cinfo);
            std::free(c.dest.buffer);
        }
    } cleanup{c};
    if (!CompressRows(&c, &source))
        ThrowJpeg(c.err);
    // Copies the encoded bytes out before Cleanup frees the buffer.
    return std::vector<uint8_t>(c.dest.buffer, c.dest.buffer + c.dest.used);
}

std::vector<uint8_t> EncodeJPEG(const TBitmap& bitmap, int quality, TJPEGLayout layout)
{
    if (bitmap.Empty())
        throw Error("JPEG error: cannot encode an empty picture");
    // 24-bit rows are handed to libjpeg as they are; other formats are converted into the scratch
    // row by RGBRow.
    const bool direct = bitmap.PixelFormat() == TPixelFormat::pf24bit;
    return EncodeJPEGRows(bitmap.Width(), bitmap.Height(), quality, [&](int y, uint8_t* scratch) -> const uint8_t* {
        if (direct)
            return bitmap.Row(y);
        RGBRow(bitmap, y, scratch);
        return scratch;
    }, layout);
}

// Walks the segments from start of image to end of image and throws on the first break. The end
// marker counts only after both a frame header and a scan. A segment length includes its own two
// bytes: for example FF E0 00 10 jumps 16 bytes from the first length byte.
void CheckJPEGStructure(const uint8_t* data, size_t size)
{
    // Always throws, so no call to it returns into the walk.
    auto damaged = [](const std::string& why) { throw Error("Damaged JPEG file: " + why); };
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        damaged("it does not begin with a start-of-image marker");
    bool frame = false, scan = false;
    size_t i = 2;
    for (;;) {
        if (i >= size)
            damaged("it ends before its end-of-image marker (cut short?)");
        if (data[i] != 0xFF)
            damaged("no marker where a segment should begin, at byte " + std::to_string(i));
        while (i < size && data[i] == 0xFF)  // fill bytes
            ++i;
        if (i >= size)
            damaged("it ends before its end-of-image marker (cut short?)");
        const uint8_t marker = data[i++];
        if (marker == 0xD9) {
            if (!frame || !scan)
                damaged("it ends before any picture data");
            return;
        }
        if (marker == 0x00 || marker == 0xD8)
            damaged("a marker where none can be, at byte " + std::to_string(i - 1));
        // TEM and the restart markers stand alone and have no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length
        if (i + 2 > size)
            damaged("it ends inside a segment (cut short?)");
        const size_t length = size_t(data[i]) << 8 | data[i + 1];
        if (length < 2 || i + length > size)
            damaged("a segment runs past the end of the file (cut short?)");
        // Start-of-frame markers are C0 to CF, except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            frame = true;
        i += length;
        if (marker != 0xDA)
            continue;
        if (!frame)
            damaged("a scan before any frame header");
        scan = true;
        // The coded data: a 0xFF is stuffed (FF 00), a restart marker or
        // fill; anything else ends the scan.
        for (;;) {
            while (i < size && data[i] != 0xFF)
                ++i;
            if (i + 1 >= size)
                damaged("it ends inside the picture data (cut short?)");
            const uint8_t next = data[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i += 2;
                continue;
            }
            if (next == 0xFF) {
                ++i;
                continue;
            }
            break;  // the marker after the scan
        }
    }
}

TJPEGImage TJPEGImage::FromBytes(std::vector<uint8_t> bytes)
{
    // A file that ends early or is broken between its segments would be
    // embedded as it is and fail in every reader: refused here.
    CheckJPEGStructure(bytes.data(), bytes.size());
    TJPEGImage img;
    // The header is read only after the structure check, and the bytes are moved in only once both
    // checks have passed.
    img.header_ = ReadJPEGHeader(bytes.data(), bytes.size());
    img.data_ = std::move(bytes);
    return img;
}

TJPEGImage TJPEGImage::FromFile(const std::string& path)
{
    return FromBytes(ReadWholeFile(path, "JPEG file"));
}

TJPEGImage TJPEGImage::FromBitmap(const TBitmap& bitmap, int quality)
{
    return FromBytes(EncodeJPEG(bitmap, quality));
}

// Checks the stream again after close, so write errors that show up only on the final flush are
// reported too.
void TJPEGImage::SaveToFile(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Error("Cannot create JPEG file " + path);
    out.write(reinterpret_cast<const char*>(data_.data()), std::streamsize(data_.size()));
    out.close();
    if (!out)
        throw Error("Cannot write JPEG file " + path);
}

}  // namespace pdf
