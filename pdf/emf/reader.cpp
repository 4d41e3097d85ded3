/*
 * Reads an enhanced metafile: the header record, a walk over the records by their own size fields,
 * and field reads from one record. Every offset or count is checked against the record's length,
 * and pdf::Error is thrown when a field lies beyond it. ReadEMFHeader checks the first record
 * before reading any field. TEMFRecordWalker hands out TEMFRecord views into the caller's buffer,
 * so that buffer must outlive them. ReadRegion checks its rectangle count through Span before
 * copying anything.
 */
#include "pdf/emf/reader.h"

#include <cstring>

#include "pdf/errors.h"

namespace pdf::emf {

namespace {
constexpr std::uint32_t kSignature = 0x464D4520;  // " EMF"

// Tries the micrometre size first, then the millimetre size, and falls back to 96. For example,
// 1920 px over 508000 µm gives 1920 × 25400 / 508000 = 96. A result outside 1..100000 is thrown
// away.
double Dpi(std::int32_t px, std::int32_t um, std::int32_t mm)
{
    if (px > 0 && um > 0) {
        const double v = px * 25400.0 / um;
        if (v >= 1 && v <= 100000)
            return v;
    }
    if (px > 0 && mm > 0) {
        const double v = px * 25.4 / mm;
        if (v >= 1 && v <= 100000)
            return v;
    }
    return 96;
}
}  // namespace

double TEMFHeader::DpiX() const { return Dpi(deviceCx, micrometersCx, millimetersCx); }
double TEMFHeader::DpiY() const { return Dpi(deviceCy, micrometersCy, millimetersCy); }
// The frame is in 0.01 mm and an inch is 2540 of those, so at 96 dpi a frame.left of 2540 becomes
// 96 px.
double TEMFHeader::FrameLeftPx() const { return frame.left * DpiX() / 2540.0; }
double TEMFHeader::FrameTopPx() const { return frame.top * DpiY() / 2540.0; }
// Converting to double before subtracting keeps right − left from overflowing int32.
double TEMFHeader::FrameWidthPx() const { return (double(frame.right) - frame.left) * DpiX() / 2540.0; }
double TEMFHeader::FrameHeightPx() const { return (double(frame.bottom) - frame.top) * DpiY() / 2540.0; }

TEMFHeader ReadEMFHeader(const std::uint8_t* data, std::size_t size)
{
    // 88 bytes covers every field read unconditionally below, the last being millimetersCy at
    // offset 84.
    if (!data || size < 88 || LE32(data) != EMR_HEADER)
        throw Error("Not an enhanced metafile");
    const std::uint32_t recSize = LE32(data + 4);
    // The header's own size must fit in the buffer, or the later reads through r could pass the
    // end of the data.
    if (recSize < 88 || recSize > size || recSize % 4 != 0)
        throw Error("Not an enhanced metafile");
    TEMFRecord r(EMR_HEADER, data, recSize);
    if (r.U32(40) != kSignature)
        throw Error("Not an enhanced metafile");
    TEMFHeader h;
    h.headerSize = recSize;
    h.bounds = r.Rect(8);
    h.frame = r.Rect(24);
    h.bytes = r.U32(48);
    h.records = r.U32(52);
    h.handles = r.U16(56);
    h.deviceCx = r.I32(72);
    h.deviceCy = r.I32(76);
    h.millimetersCx = r.I32(80);
    h.millimetersCy = r.I32(84);
    // The micrometre size follows the pixel-format fields when the header
    // is long enough and the description does not start inside them.
    const std::uint32_t offDescription = r.U32(64), nDescription = r.U32(60);
    // A description starting before byte 108 overlaps the micrometre fields at 100 and 104. In
    // that case they are not read and stay 0.
    const bool descriptionInside = nDescription != 0 && offDescription < 108;
    if (recSize >= 108 && !descriptionInside) {
        h.micrometersCx = r.I32(100);
        h.micrometersCy = r.I32(104);
    }
    return h;
}

bool TEMFRecordWalker::Next(TEMFRecord& record)
{
    if (done_)
        return false;
    // Fewer than 8 bytes cannot hold a type and a size. The walk ends cleanly only when it sits
    // exactly at the end; leftover bytes mark it broken.
    if (size_ - pos_ < 8) {
        done_ = true;
        broken_ = pos_ != size_;
        return false;
    }
    const std::uint32_t type = LE32(data_ + pos_);
    const std::uint32_t recSize = LE32(data_ + pos_ + 4);
    // Comparing against size_ − pos_ rather than pos_ + recSize avoids overflow on a huge size.
    if (recSize < 8 || recSize % 4 != 0 || recSize > size_ - pos_) {
        done_ = true;
        broken_ = true;
        return false;
    }
    record = TEMFRecord(type, data_ + pos_, recSize);
    // The position advances before the EOF test, so the EOF record is still returned and nothing
    // after it is read.
    pos_ += recSize;
    if (type == EMR_EOF)
        done_ = true;
    return true;
}

// ---- fields -----------------------------------------------------------------

namespace {
[[noreturn]] void Short(std::uint32_t type)
{
    throw Error("Metafile record " + std::to_string(type) + " is shorter than its fields");
}
}  // namespace

// Has checks both the offset and the length within size_ without forming offset + length.
std::uint8_t TEMFRecord::U8(std::size_t offset) const
{
    if (!Has(offset, 1))
        Short(type_);
    return data_[offset];
}

std::uint16_t TEMFRecord::U16(std::size_t offset) const
{
    if (!Has(offset, 2))
        Short(type_);
    return LE16(data_ + offset);
}

std::int16_t TEMFRecord::I16(std::size_t offset) const
{
    return static_cast<std::int16_t>(U16(offset));
}

std::uint32_t TEMFRecord::U32(std::size_t offset) const
{
    if (!Has(offset, 4))
        Short(type_);
    return LE32(data_ + offset);
}

std::int32_t TEMFRecord::I32(std::size_t offset) const
{
    return static_cast<std::int32_t>(U32(offset));
}

float TEMFRecord::F32(std::size_t offset) const
{
    const std::uint32_t bits = U32(offset);
    float f;
    // memcpy moves the raw bits into a float without breaking aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

TEMFRect TEMFRecord::Rect(std::size_t offset) const
{
    return {I32(offset), I32(offset + 4), I32(offset + 8), I32(offset + 12)};
}

const std::uint8_t* TEMFRecord::Span(std::size_t offset, std::uint64_t count, std::size_t itemSize) const
{
    // Dividing the remaining bytes by itemSize, rather than multiplying count by itemSize, cannot
    // overflow. A zero itemSize is refused.
    if (offset > size_ || itemSize == 0 || count > (size_ - offset) / itemSize)
        throw Error("Metafile record " + std::to_string(type_) + " counts more items than it holds");
    return data_ + offset;
}

// Rectangles of a RegionData structure (device pixels).
std::vector<TEMFRect> ReadRegion(const TEMFRecord& r, std::size_t at, std::uint32_t size)
{
    // 32 bytes is the smallest RegionData header accepted; the count sits at +8.
    if (!r.Has(at, size) || size < 32)
        throw Error("Region data outside its record");
    const std::uint32_t count = r.U32(at + 8);
    const std::uint32_t headerSize = r.U32(at);
    if (headerSize < 32 || headerSize > size)
        throw Error("Region header size");
    const std::uint8_t* p = r.Span(at + headerSize, count, 16);
    // Span bounded the rectangles by the record; this bounds them by the region's own size. With
    // headerSize 32 and count 2, size must be at least 64.
    if (std::uint64_t(headerSize) + std::uint64_t(count) * 16 > size)
        throw Error("Region rectangles outside their data");
    std::vector<TEMFRect> rects(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* q = p + 16 * std::size_t(i);
        rects[i] = {static_cast<std::int32_t>(LE32(q)), static_cast<std::int32_t>(LE32(q + 4)),
                    static_cast<std::int32_t>(LE32(q + 8)), static_cast<std::int32_t>(LE32(q + 12))};
    }
    return rects;
}

}  // namespace pdf::emf
