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

}  // namespace

std::vector<std::uint8_t> ReadPictureFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    return {static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height)};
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
