#include "core/util/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tavro {

void adviseLargePages(const void* data, std::size_t bytes) noexcept {
    if (data == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (begin + LargePages::pageBytes - 1) / LargePages::pageBytes * LargePages::pageBytes;
    const std::uintptr_t end = (begin + bytes) / LargePages::pageBytes * LargePages::pageBytes;
    if (end <= start) return;
    // Refused where huge pages are off or unsupported; the list works the same.
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace tavro
