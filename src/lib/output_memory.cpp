// Large-page advice for result blocks: Linux's transparent huge pages, asked for with
// madvise; elsewhere nothing.
#include "lib/output_memory.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace narvo {

void adviseLargeOutput(void* data, std::size_t capacity) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Blocks below a few large pages gain nothing worth a system call.
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    if (data == nullptr || capacity < 4 * kLargePage) return;
    // The advice covers whole large pages inside the block; the part before the first and
    // after the last keeps small pages.
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (begin + capacity) & ~(kLargePage - 1);
    // A refusal (no huge pages in this kernel, or turned off) changes nothing.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
#endif
}

}  // namespace narvo
