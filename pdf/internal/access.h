// The library's own reach into a document, for its tests: not part of the
// API and never installed.
#pragma once

#include <cstdint>

#include "../doc/document.h"

namespace pdf::internal {

struct DocumentAccess {
    // Lowers the largest offset the cross-reference table may hold, so that
    // tests can reach the limit without writing gigabytes.
    static void SetOffsetLimit(TPDFDocument& doc, std::int64_t limit) { doc.offsetLimit_ = limit; }
};

}  // namespace pdf::internal
