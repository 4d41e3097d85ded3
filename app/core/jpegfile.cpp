#include "app/core/jpegfile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "pdf/errors.h"

namespace zandrel {

namespace {

// libjpeg reports errors through a callback that must not return. It
// longjmps back into a small function that holds the setjmp point and owns
// no C++ objects; the caller turns the saved message into an exception.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A picture cut short would otherwise come out grey at the bottom and be
// reported as converted.
void OnEmitMessage(j_common_ptr cinfo, int level)
{
    if (level == -1) {
        int code = cinfo->err->msg_code;
        if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            (*cinfo->err->format_message)(cinfo, err->message);
            std::longjmp(err->jump, 1);
        }
        cinfo->err->num_warnings++;
    }
}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.message[0] = '\0';
}

// Limit of the codec's own working memory (a progressive picture keeps all
// its coefficients); beyond it decoding fails instead of exhausting memory.
constexpr long kCodecMemory = 1L << 30;

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    bool created = false;
};

// ---- setjmp regions: libjpeg calls and plain data only ----

bool DecodeHeader(Decoder* d, const unsigned char* data, unsigned long size)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->cinfo.mem->max_memory_to_use = kCodecMemory;
    jpeg_mem_src(&d->cinfo, data, size);
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool DecodePrepare(Decoder* d, unsigned denom)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_decompress_struct& c = d->cinfo;
    c.scale_num = 1;
    c.scale_denom = denom;
    if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK)
        c.out_color_space = JCS_CMYK;
    else
        c.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&c);
    return true;
}

// rows: output_height pointers into the picture; cmykRow: a spare row of
// output_width * 4 bytes for four-component pictures.
bool DecodeRows(Decoder* d, unsigned char** rows, unsigned char* cmykRow, int inverted)
{
    if (setjmp(d->err.jump))
        return false;
    jpeg_decompress_struct& c = d->cinfo;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        unsigned char* dest = rows[c.output_scanline];
        if (c.out_color_space == JCS_CMYK) {
            JSAMPROW row = cmykRow;
            jpeg_read_scanlines(&c, &row, 1);
            for (unsigned x = 0; x < c.output_width; ++x) {
                unsigned cc = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
                if (!inverted) {
                    cc = 255 - cc, m = 255 - m, y = 255 - y, k = 255 - k;
                }
                // Values are now "amount of light": multiply by the black's.
                dest[4 * x + 0] = static_cast<unsigned char>(y * k / 255);
                dest[4 * x + 1] = static_cast<unsigned char>(m * k / 255);
                dest[4 * x + 2] = static_cast<unsigned char>(cc * k / 255);
                dest[4 * x + 3] = 0xFF;
            }
        } else {
            JSAMPROW row = dest;
            jpeg_read_scanlines(&c, &row, 1);
        }
    }
    jpeg_finish_decompress(&c);
    return true;
}

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
};

bool EncodeRows(Encoder* e, const unsigned char* const* rows, int width, int height, int quality)
{
    if (setjmp(e->err.jump))
        return false;
    jpeg_compress_struct& c = e->cinfo;
    jpeg_create_compress(&c);
    e->created = true;
    jpeg_mem_dest(&c, &e->out, &e->outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rows[c.next_scanline]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

[[noreturn]] void Fail(const ErrorManager& err)
{
    // The codec says this when a picture needs more working memory than we
    // allow it (a huge progressive picture keeps every coefficient).
    if (err.pub.msg_code == JERR_NO_BACKING_STORE)
        throw pdf::Error("JPEG error: the picture is too large to decode");
    throw pdf::Error(std::string("JPEG error: ") + (err.message[0] ? err.message : "unknown failure"));
}

class DecoderGuard {
public:
    explicit DecoderGuard(Decoder& d) : d_(d) {}
    ~DecoderGuard()
    {
        if (d_.created)
            jpeg_destroy_decompress(&d_.cinfo);
    }

private:
    Decoder& d_;
};

void OpenHeader(Decoder& d, const std::vector<std::uint8_t>& data)
{
    InitErrors(d.err);
    d.cinfo.err = &d.err.pub;
    if (data.empty())
        throw pdf::Error("JPEG error: the file is empty");
    if (!DecodeHeader(&d, data.data(), static_cast<unsigned long>(data.size())))
        Fail(d.err);
}

int OrientationOf(const jpeg_decompress_struct& c)
{
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            const int o = ExifOrientation(m->data, m->data_length);
            if (o != 1)
                return o;
        }
    return 1;
}

}  // namespace

int ExifOrientation(const std::uint8_t* data, size_t size)
{
    // Only the first directory is read, entry by entry within the segment:
    // no offsets are followed, so a segment cannot loop or reach outside.
    static const std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < 6 + 8 || std::memcmp(data, kExif, 6) != 0)
        return 1;
    const std::uint8_t* t = data + 6;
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
    auto u32 = [&](size_t at) -> std::uint32_t {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                      : std::uint32_t(u16(at)) << 16 | std::uint32_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 1;
    const std::uint32_t ifd = u32(4);
    if (ifd < 8 || ifd > n - 2)
        return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = size_t(ifd) + 2 + size_t(i) * 12;
        if (e + 12 > n)
            return 1;
        if (u16(e) != 0x0112)
            continue;
        // SHORT, one value, kept in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1)
            return 1;
        const unsigned v = u16(e + 8);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

QImage ApplyOrientation(const QImage& stored, int orientation)
{
    if (orientation <= 1 || orientation > 8)
        return stored;
    const QImage src = stored.format() == QImage::Format_RGB32 ? stored : stored.convertToFormat(QImage::Format_RGB32);
    const int w = src.width(), h = src.height();
    const bool swap = OrientationSwapsSides(orientation);
    QImage out(swap ? h : w, swap ? w : h, QImage::Format_RGB32);
    if (out.isNull())
        throw pdf::Error("Not enough memory to turn the picture");
    const int ow = out.width(), oh = out.height();
    for (int y = 0; y < oh; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < ow; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            dst[x] = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
        }
    }
    return out;
}

std::vector<std::uint8_t> ReadPictureFile(const std::string& path)
{
    // Non-blocking, so that a pipe is refused instead of waited for.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw pdf::Error("\"" + path + "\" is not a file");
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxPictureFile) {
        close(fd);
        throw pdf::Error("\"" + path + "\" is too large for a picture");
    }
    std::vector<std::uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            throw pdf::Error("Cannot read file \"" + path + "\". " + std::strerror(e));
        }
        if (n == 0)
            break;  // the file shrank while we read it
        got += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(got);
    return data;
}

TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data)
{
    Decoder d;
    DecoderGuard guard(d);
    OpenHeader(d, data);
    return {static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height), OrientationOf(d.cinfo)};
}

QImage DecodeJpegScaled(const std::vector<std::uint8_t>& data, int minWidth, int minHeight)
{
    Decoder d;
    DecoderGuard guard(d);
    OpenHeader(d, data);
    unsigned long w = d.cinfo.image_width, h = d.cinfo.image_height;
    unsigned denom = 8;
    while (denom > 1 && ((w + denom - 1) / denom < static_cast<unsigned long>(minWidth) ||
                         (h + denom - 1) / denom < static_cast<unsigned long>(minHeight)))
        denom /= 2;
    if (!DecodePrepare(&d, denom))
        Fail(d.err);
    int ow = static_cast<int>(d.cinfo.output_width), oh = static_cast<int>(d.cinfo.output_height);
    if (static_cast<unsigned long long>(ow) * static_cast<unsigned long long>(oh) * 4 > (1ULL << 31))
        throw pdf::Error("JPEG error: the picture is too large (" + std::to_string(w) + " x " +
                         std::to_string(h) + ")");
    QImage picture(ow, oh, QImage::Format_RGB32);
    if (picture.isNull())
        throw pdf::Error("Not enough memory for a picture of " + std::to_string(ow) + " x " + std::to_string(oh));
    std::vector<unsigned char*> rows(static_cast<size_t>(oh));
    for (int y = 0; y < oh; ++y)
        rows[static_cast<size_t>(y)] = picture.scanLine(y);
    std::vector<unsigned char> cmykRow(d.cinfo.out_color_space == JCS_CMYK ? static_cast<size_t>(ow) * 4 : 0);
    // Adobe applications store four-component data inverted.
    int inverted = d.cinfo.saw_Adobe_marker ? 1 : 0;
    if (!DecodeRows(&d, rows.data(), cmykRow.data(), inverted))
        Fail(d.err);
    return picture;
}

std::vector<std::uint8_t> EncodeJpeg(const QImage& picture, int quality)
{
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
        throw pdf::Error("JPEG error: cannot encode an empty picture");
    QImage rgb = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    std::vector<const unsigned char*> rows(static_cast<size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        rows[static_cast<size_t>(y)] = rgb.constScanLine(y);
    Encoder e;
    InitErrors(e.err);
    e.cinfo.err = &e.err.pub;
    bool ok = EncodeRows(&e, rows.data(), rgb.width(), rgb.height(), quality);
    std::vector<std::uint8_t> out;
    if (ok)
        out.assign(e.out, e.out + e.outSize);
    if (e.created)
        jpeg_destroy_compress(&e.cinfo);
    std::free(e.out);
    if (!ok)
        Fail(e.err);
    return out;
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw pdf::Error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(path.c_str());
            throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        int e = errno;
        unlink(path.c_str());
        throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
    }
}

}  // namespace zandrel
