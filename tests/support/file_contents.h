#pragma once
// Whole-file reads and writes for tests: fixtures in, results out.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavro::testkit {

// Every byte of the file; throws std::runtime_error when it cannot be opened,
// so a file that is missing never reads as an empty one.
std::string readFile(const std::filesystem::path& path);
// Replaces the file with `bytes`; throws std::runtime_error when it fails.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavro::testkit
