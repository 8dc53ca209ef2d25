/*
 * Computes CRC-32 one byte at a time, using a table built at compile time.
 */
#include "core/util/crc32.h"

#include <array>

namespace tavro {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // One shift per bit, lowest first: 128 becomes 1 after seven shifts, and the eighth makes
        // table[128] 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> table = makeTable();

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFFu] ^ (c >> 8);
    // Empty input gives 0.
    return c ^ 0xFFFFFFFFu;
}

}  // namespace tavro
