/*
 * Ties a uniquely named directory to the lifetime of one object and adds helpers that move whole
 * files as raw bytes. The helpers report no stream errors: a file that cannot be opened reads as
 * empty.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tavro::testing {

class DiagTempFolder {
public:
    DiagTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavro-diag-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
        path_ = pattern;
    }
    ~DiagTempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other owner still used it.
    DiagTempFolder(const DiagTempFolder&) = delete;
    DiagTempFolder& operator=(const DiagTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavro::testing
