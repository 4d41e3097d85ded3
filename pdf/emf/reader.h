// Reading enhanced-metafile bytes: the header, the walk over the records and
// bounds-checked access to the fields of one record. Nothing here trusts a
// size or an offset found in the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pdf::emf {

// Record types the translator looks at.
enum : std::uint32_t {
    EMR_HEADER = 1,
    EMR_EOF = 14,
    EMR_GDICOMMENT = 70,
};

struct TEMFRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct TEMFHeader {
    TEMFRect bounds;  // device pixels, inclusive
    TEMFRect frame;   // 0.01 mm, inclusive
    std::uint32_t bytes = 0;
    std::uint32_t records = 0;
    std::uint16_t handles = 0;
    std::int32_t deviceCx = 0, deviceCy = 0;          // reference device, pixels
    std::int32_t millimetersCx = 0, millimetersCy = 0;
    std::int32_t micrometersCx = 0, micrometersCy = 0;  // 0 when the header has no such field
    std::uint32_t headerSize = 0;

    // Pixels per inch of the reference device; 96 when the header gives
    // nothing sensible.
    double DpiX() const;
    double DpiY() const;
    // The frame in reference-device pixels.
    double FrameLeftPx() const;
    double FrameTopPx() const;
    double FrameWidthPx() const;
    double FrameHeightPx() const;
};

// Reads the header record. Throws pdf::Error when the bytes are not an
// enhanced metafile (wrong first record, signature, or a header cut short).
TEMFHeader ReadEMFHeader(const std::uint8_t* data, std::size_t size);

// One record: its type and its bytes (the 8 bytes of type and size included).
class TEMFRecord {
public:
    TEMFRecord() = default;
    TEMFRecord(std::uint32_t type, const std::uint8_t* data, std::size_t size)
        : type_(type), data_(data), size_(size)
    {
    }
    std::uint32_t Type() const { return type_; }
    std::size_t Size() const { return size_; }
    const std::uint8_t* Data() const { return data_; }

    // Field readers at a byte offset from the record start; each throws
    // pdf::Error when the field lies beyond the record.
    std::uint8_t U8(std::size_t offset) const;
    std::uint16_t U16(std::size_t offset) const;
    std::int16_t I16(std::size_t offset) const;
    std::uint32_t U32(std::size_t offset) const;
    std::int32_t I32(std::size_t offset) const;
    float F32(std::size_t offset) const;
    TEMFRect Rect(std::size_t offset) const;
    // count items of itemSize bytes from offset, checked against the record
    // without overflow; returns their start.
    const std::uint8_t* Span(std::size_t offset, std::uint64_t count, std::size_t itemSize) const;
    bool Has(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

private:
    std::uint32_t type_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Walks the records after nothing but their own sizes: a record whose size
// is below 8, not a multiple of 4 or past the end ends the walk, as does the
// EOF record (which is returned).
class TEMFRecordWalker {
public:
    TEMFRecordWalker(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Next(TEMFRecord& record);
    // True when the walk ended on a record that could not be read.
    bool Broken() const { return broken_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool done_ = false;
    bool broken_ = false;
};

// Rectangles of a RegionData structure of size bytes at the offset (device
// pixels); throws pdf::Error when they run past it.
std::vector<TEMFRect> ReadRegion(const TEMFRecord& r, std::size_t at, std::uint32_t size);

// Little-endian helpers over raw bytes (no checks: callers checked).
inline std::uint32_t LE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t LE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace pdf::emf
