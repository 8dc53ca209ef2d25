/*
 * Creates a uniquely named folder and removes the whole tree when the object goes.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tavro::testkit {

TempFolder::TempFolder(const std::string& prefix, const std::filesystem::path& parent) {
    const auto base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's inside the string itself, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tavro::testkit
