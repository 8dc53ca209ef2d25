// Reads arbitrary tool manifests, as the payload of a verified envelope. A
// manifest that decodes must survive writing and reading back with the same
// digest, and one that passes the checks names https tools with digests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/update/app_update_client.h"
#include "core/update/helper_updater.h"
#include "core/util/json_fields.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavro::HelperManifest manifest;
    try {
        manifest = tavro::parseJson(text).get<tavro::HelperManifest>();
    } catch (const tavro::JsonDecodeError&) {
        return 0;
    }
    const nlohmann::json written = manifest;
    const auto again = written.get<tavro::HelperManifest>();
    require(again == manifest);
    require(tavro::HelperUpdater::canonicalDigest(again) == tavro::HelperUpdater::canonicalDigest(manifest));
    try {
        tavro::HelperUpdater::validate(manifest, 1'750'000'000);
        require(tavro::UpdateChecks::isHTTPSURLText(manifest.ytDlpURL));
        require(manifest.denoURL.has_value() == manifest.denoSHA256.has_value());
    } catch (const tavro::HelperUpdaterError&) {
    }
    return 0;
}
