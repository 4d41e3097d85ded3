#pragma once

#include <string>
#include <string_view>

namespace pdf {

// zlib format (deflate, 32 KiB window, Adler-32 trailer) at the given level;
// -1 is zlib's default. Failures raise "Compression error".
std::string FlateCompress(std::string_view data, int level = -1);

}  // namespace pdf
