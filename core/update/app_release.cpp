/*
 * Maps a release of the update feed to and from JSON, one key per field. Values are not judged
 * here: a negative sequence or an expiry before the issue time decodes without complaint, so
 * AppUpdateClient::validate() has to run afterwards.
 */
#include "core/update/app_release.h"

#include "core/util/json_fields.h"

namespace tavro {

void from_json(const nlohmann::json& json, AppRelease& release) {
    requireObject(json, "release");
    // Fields are filled in place, so a throw at a later key leaves the earlier ones already
    // replaced.
    release.version = jsonfields::required<std::string>(json, "version");
    release.url = jsonfields::required<std::string>(json, "url");
    release.sha256 = jsonfields::required<std::string>(json, "sha256");
    release.notes = jsonfields::optional<std::string>(json, "notes");
    release.sequence = jsonfields::required<std::int64_t>(json, "sequence");
    release.issuedAt = jsonfields::required<std::int64_t>(json, "issuedAt");
    release.expiresAt = jsonfields::required<std::int64_t>(json, "expiresAt");
}

void to_json(nlohmann::json& json, const AppRelease& release) {
    json = Json::object();
    jsonfields::put(json, "version", release.version);
    jsonfields::put(json, "url", release.url);
    jsonfields::put(json, "sha256", release.sha256);
    jsonfields::putOptional(json, "notes", release.notes);
    jsonfields::put(json, "sequence", release.sequence);
    jsonfields::put(json, "issuedAt", release.issuedAt);
    jsonfields::put(json, "expiresAt", release.expiresAt);
}

}  // namespace tavro
