#include "pdf/flate.h"

#include <zlib.h>

#include "pdf/errors.h"

namespace pdf {

std::string FlateCompress(std::string_view data, int level)
{
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    std::string out(bound, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                       level);
    if (rc != Z_OK)
        Raise(Msg::CompressionError);
    out.resize(bound);
    return out;
}

}  // namespace pdf
