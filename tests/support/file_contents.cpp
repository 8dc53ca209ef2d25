/*
 * Moves whole files between disk and memory in binary mode, so bytes are not translated, and turns
 * stream failures into exceptions.
 */
#include "tests/support/file_contents.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavro::testkit {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
    // seen by the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavro::testkit
