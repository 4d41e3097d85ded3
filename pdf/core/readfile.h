// Reading a whole input file (pictures, metafiles) for the writer. Every
// failure is a pdf::Error that names the file and the system's reason,
// never a stream exception: directories, special files and short reads
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pdf {

// what names the kind of file in the message ("picture", "metafile").
// Only regular files are read; one larger than limit bytes is refused.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path, const char* what,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace pdf
