// Reads arbitrary release records, as the payload of a verified feed. A
// record that decodes must survive writing and reading back unchanged, and
// one that passes the checks has an https archive location and a digest of
// 64 hexadecimal digits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/update/app_update.h"
#include "core/update/app_update_client.h"
#include "core/util/json_fields.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavro::AppRelease release;
    try {
        release = tavro::parseJson(text).get<tavro::AppRelease>();
    } catch (const tavro::JsonDecodeError&) {
        return 0;
    }
    const nlohmann::json written = release;
    require(written.get<tavro::AppRelease>() == release);
    try {
        tavro::AppUpdateClient::validate(release, 1'750'000'000);
        require(tavro::UpdateChecks::isHTTPSURLText(release.url));
        require(tavro::UpdateChecks::isSHA256Text(release.sha256));
        require(release.sequence > 0 && release.issuedAt < release.expiresAt);
    } catch (const tavro::AppUpdateError&) {
    }
    (void)tavro::AppUpdate::compare(release.version, "1.1.0");
    return 0;
}
