/*
 * Maps the helper manifest to and from JSON through the hooks nlohmann's conversions look up.
 * HelperUpdater reads a verified payload with one and computes its digest with the other, so
 * changing a key here also changes the digests compared with stored ones.
 */
#include "core/update/helper_manifest.h"

#include "core/util/json_fields.h"

namespace tavro {

// Checks presence and type; ranges, URLs and digest form are left to HelperUpdater::validate.
void from_json(const nlohmann::json& json, HelperManifest& manifest) {
    requireObject(json, "helper manifest");
    manifest.ytDlpVersion = jsonfields::required<std::string>(json, "ytDlpVersion");
    manifest.ytDlpURL = jsonfields::required<std::string>(json, "ytDlpURL");
    manifest.ytDlpSHA256 = jsonfields::required<std::string>(json, "ytDlpSHA256");
    manifest.denoVersion = jsonfields::optional<std::string>(json, "denoVersion");
    manifest.denoURL = jsonfields::optional<std::string>(json, "denoURL");
    manifest.denoSHA256 = jsonfields::optional<std::string>(json, "denoSHA256");
    manifest.sequence = jsonfields::required<std::int64_t>(json, "sequence");
    manifest.issuedAt = jsonfields::required<std::int64_t>(json, "issuedAt");
    manifest.expiresAt = jsonfields::required<std::int64_t>(json, "expiresAt");
}

void to_json(nlohmann::json& json, const HelperManifest& manifest) {
    json = Json::object();
    jsonfields::put(json, "ytDlpVersion", manifest.ytDlpVersion);
    jsonfields::put(json, "ytDlpURL", manifest.ytDlpURL);
    jsonfields::put(json, "ytDlpSHA256", manifest.ytDlpSHA256);
    // A deno field read as null and one left out both write no key, so they give the same digest.
    jsonfields::putOptional(json, "denoVersion", manifest.denoVersion);
    jsonfields::putOptional(json, "denoURL", manifest.denoURL);
    jsonfields::putOptional(json, "denoSHA256", manifest.denoSHA256);
    jsonfields::put(json, "sequence", manifest.sequence);
    jsonfields::put(json, "issuedAt", manifest.issuedAt);
    jsonfields::put(json, "expiresAt", manifest.expiresAt);
}

}  // namespace tavro
