/*
 * Generates repeatable content with a xorshift generator, keeping the low byte of each step, and
 * writes files.
 */
#include "tests/support/patterned_bytes.h"

#include <cstdint>

#include "tests/support/file_contents.h"

namespace tavro::testkit {

std::string patternedBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Adding 1 makes seed 0 start from 1, as xorshift never leaves zero.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return bytes;
}

void placeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
}

}  // namespace tavro::testkit
