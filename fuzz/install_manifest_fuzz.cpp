// Reads arbitrary install manifests, as found inside a release archive.
// Every accepted entry must be a plain relative path inside the folder, a
// file or a link (never an executable one) with nothing listed below it, and
// the manifest must survive writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/update/install_manifest.h"
#include "core/update/update_archive_extractor.h"
#include "core/util/json_fields.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavro::InstallManifest manifest;
    try {
        manifest = tavro::InstallManifest::decode(text);
    } catch (const tavro::JsonDecodeError&) {
        return 0;
    }
    std::set<std::string> paths;
    for (const auto& entry : manifest.files) paths.insert(entry.path);
    for (const auto& entry : manifest.files) {
        require(tavro::normalizedArchivePath(entry.path) == entry.path);
        require(!entry.path.empty() && entry.path.front() != '/');
        require(entry.sha256.has_value() != entry.link.has_value());
        if (entry.link) require(tavro::isContainedLinkTarget(entry.path, *entry.link) && !entry.executable);
        // Nothing is listed below a file or a link.
        for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1))
            require(!paths.contains(entry.path.substr(0, slash)));
    }
    require(tavro::InstallManifest::decode(manifest.encode()) == manifest);
    return 0;
}
