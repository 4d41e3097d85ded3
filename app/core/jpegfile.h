// Picture files for the picture conversion: read whole without waiting on
// pipes, written with every write checked, and the JPEG header's size and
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

// Reads a picture file whole (at most kMaxPictureFile bytes); a pipe or a
// device is refused. Throws pdf::Error.
inline constexpr size_t kMaxPictureFile = size_t(1) << 30;
std::vector<std::uint8_t> ReadPictureFile(const std::string& path);

// The size in pixels and the orientation from the header. Throws
// pdf::Error ("JPEG error: ...") for data that is not a JPEG picture.
TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data);

// Writes bytes to a new file, every write checked. Throws pdf::Error.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zandrel
