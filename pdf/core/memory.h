// Committing fresh memory in one call.
#pragma once

#include <cstddef>

namespace pdf {

// Asks the kernel to map every page of [p, p + size) writable now, in one
// call, instead of one page fault per page as the block is first written
// (each fault costs several microseconds, far more inside a virtual
// machine). Contents are unchanged, so other threads may be writing the
// block meanwhile. Blocks under a few pages, blocks over 64 MiB (a hostile
// size should not commit memory before it is used) and kernels without the
// call are left alone.
void PrefaultMemory(void* p, std::size_t size) noexcept;

}  // namespace pdf
