// Picture files for the picture conversion: opened or read whole without
// waiting on pipes, written with every write checked, and the JPEG header's size and
// orientation. The codec itself is the writer's (pdf/jpeg.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zandrel {

struct TJpegSize {
    int width = 0;  // as stored
    int height = 0;
    // The EXIF orientation (1 to 8; 1 without a tag or with a damaged one).
    int orientation = 1;
};

inline constexpr size_t kMaxPictureFile = size_t(1) << 30;

// A picture file open for reading, without waiting on pipes: a pipe, a
// device or a file over kMaxPictureFile bytes is refused. Throws
// pdf::Error.
class TPictureFile {
public:
    explicit TPictureFile(const std::string& path);
    ~TPictureFile();
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Reads a picture file whole, checked as TPictureFile checks it. Throws
// pdf::Error.
std::vector<std::uint8_t> ReadPictureFile(const std::string& path);

// The size in pixels and the orientation from the header. Throws
// pdf::Error ("JPEG error: ...") for data that is not a JPEG picture.
TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data);

// Writes bytes to a new file, every write checked. Throws pdf::Error.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zandrel
