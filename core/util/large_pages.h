#pragma once
// Asks the kernel to back a large, freshly reserved list with large pages
// (transparent huge pages) where it can. A plan of 100,000 pieces fills about
// 10 MiB at once; on small pages that is one page fault every 4 KiB, and the
// faults cost more than the filling. Advice only: where the system does not
// take it, nothing changes, and nothing fails.

#include <cstddef>
#include <vector>

namespace tavro {

namespace LargePages {
// The size and alignment of one large page: a range is worth the advice
// only when it holds at least one whole aligned page.
inline constexpr std::size_t pageBytes = std::size_t{2} << 20;
}  // namespace LargePages

// The aligned large pages inside [data, data + bytes), if there are any.
void adviseLargePages(const void* data, std::size_t bytes) noexcept;

// The reserved capacity of `list`; call right after reserve, before filling.
template <class T>
void adviseLargePages(const std::vector<T>& list) noexcept {
    adviseLargePages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace tavro
