#pragma once
// The native-messaging manifest folders found in a test's home folder, so a
// test can say exactly which browsers were given one.

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::testkit {

// Every folder named "NativeMessagingHosts" or "native-messaging-hosts"
// under `home`, relative to it, sorted.
std::vector<std::string> manifestFoldersUnder(const std::filesystem::path& home);

}  // namespace tavro::testkit
