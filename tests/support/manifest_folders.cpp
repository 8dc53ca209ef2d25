/*
 * Walks the whole tree and compares each folder's own name, case-sensitively, with two fixed
 * spellings.
 */
#include "tests/support/manifest_folders.h"

#include <algorithm>

namespace tavro::testkit {

std::vector<std::string> manifestFoldersUnder(const std::filesystem::path& home) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && (name == "NativeMessagingHosts" || name == "native-messaging-hosts"))
            found.push_back(entry.path().lexically_relative(home).string());
    }
    // The iterator's order is unspecified, so sorting lets a test compare the result with a fixed
    // list.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tavro::testkit
