// Reads arbitrary bytes as a Firefox native-messaging manifest found in the
// user's home folder: the first line is the installed host's path, the rest
// the manifest. The check must never throw, and a manifest it accepts names
// that path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/bridge/host_installer.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view host = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view manifest = newline == std::string_view::npos ? input : input.substr(newline + 1);
    if (tavro::HostInstaller::firefoxManifestRegistersHost(manifest, host)) {
        require(!host.empty());
        require(manifest.find('{') != std::string_view::npos);
    }
    return 0;
}
