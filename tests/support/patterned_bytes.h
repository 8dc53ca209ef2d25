#pragma once
// Served content for tests: bytes that look random but come back the same
// for the same seed, placed where a server or a check will look for them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro::testkit {

// `size` bytes that look random and are the same for the same `seed`.
std::string patternedBytes(std::size_t size, unsigned seed);
// Writes `bytes` to `path`, making the folders above it first; throws
// std::runtime_error when it fails.
void placeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavro::testkit
