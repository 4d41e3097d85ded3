/*
 * Compresses whole buffers into complete zlib streams, one Z_FINISH deflate call each, keeping one
 * deflate state and one output buffer across calls; FlateCompress wraps a short-lived encoder for
 * a single buffer.
 */
#include "pdf/images/flate.h"

#include <limits>

#include <zlib.h>

#include "pdf/core/errors.h"

namespace pdf {

FlateEncoder::FlateEncoder(int level) : level_(level) {}

FlateEncoder::~FlateEncoder()
{
    if (zs_)
        deflateEnd(zs_.get());
}

std::string_view FlateEncoder::Compress(std::string_view data)
{
    if (!zs_) {
        auto zs = std::make_unique<z_stream_s>();
        if (deflateInit(zs.get(), level_) != Z_OK)
            Raise(Msg::CompressionError);
        // zs_ is set only after deflateInit succeeded, so the destructor never ends a state that
        // was not set up.
        zs_ = std::move(zs);
    } else if (deflateReset(zs_.get()) != Z_OK) {
        Raise(Msg::CompressionError);
    }
    z_stream_s& zs = *zs_;
    // With room for deflateBound bytes one Z_FINISH call completes the stream.
    const uLong bound = deflateBound(&zs, static_cast<uLong>(data.size()));
    // zlib counts in uInt, so larger sizes would be cut short by the casts below.
    if (data.size() > std::numeric_limits<uInt>::max() || bound > std::numeric_limits<uInt>::max())
        Raise(Msg::CompressionError);
    if (out_.size() < bound)
        out_.resize(bound);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out_.data());
    zs.avail_out = static_cast<uInt>(out_.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        Raise(Msg::CompressionError);
    // total_out restarts at zero with each reset, so it is this stream's length.
    return std::string_view(out_.data(), zs.total_out);
}

std::string FlateCompress(std::string_view data, int level)
{
    FlateEncoder encoder(level);
    return std::string(encoder.Compress(data));
}

}  // namespace pdf
