// zlib-format compression (deflate, 32 KiB window, Adler-32 trailer) of
// whole streams. A document writes one content stream per page, so the
// encoder keeps its deflate state and output buffer from stream to stream:
// setting up a fresh state costs far more than compressing a page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace pdf {

class FlateEncoder {
public:
    // level -1 is zlib's default. The deflate state is made on first use.
    explicit FlateEncoder(int level = -1);
    ~FlateEncoder();
    FlateEncoder(const FlateEncoder&) = delete;
    FlateEncoder& operator=(const FlateEncoder&) = delete;

    // Compresses data as one complete zlib stream. The result lives in the
    // encoder's buffer and stays valid until the next call. Failures raise
    // "Compression error".
    std::string_view Compress(std::string_view data);

    // The buffer behind the last result, for a caller that changes it in
    // place (encryption keeps the length).
    char* MutableResult() { return out_.data(); }

private:
    int level_;
    std::unique_ptr<z_stream_s> zs_;
    std::string out_;
};

// One-off compression into a new string, at the given level.
std::string FlateCompress(std::string_view data, int level = -1);

}  // namespace pdf
