/*
 * Prefaults a fresh block through madvise with MADV_POPULATE_WRITE where the system headers define
 * it, and does nothing otherwise.
 */
#include "pdf/core/memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace pdf {

void PrefaultMemory(void* p, std::size_t size) noexcept
{
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kMin = 64 * 1024, kMax = std::size_t(64) << 20;
    if (!p || size < kMin || size > kMax)
        return;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the block are advised. For example, with 4096-byte pages, p 0x1010
    // and size 0x20000, begin is 0x2000 and end is 0x21000.
    const std::uintptr_t begin = (std::uintptr_t(p) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(p) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // failure: faults as usual
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace pdf
