#pragma once
// One release of the application as the signed release feed describes it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct AppRelease {
    std::string version;  // dotted version
    std::string url;      // the release archive; https
    std::string sha256;   // digest of the archive, 64 hexadecimal digits
    std::optional<std::string> notes;
    std::int64_t sequence = 0;  // never lower than an earlier accepted one
    std::int64_t issuedAt = 0;  // whole seconds since 1970-01-01 UTC
    std::int64_t expiresAt = 0;

    bool operator==(const AppRelease&) const = default;
};

// Every key but "notes" is required; numbers must be JSON integers; other
// keys are ignored. Throws JsonDecodeError.
void from_json(const nlohmann::json& json, AppRelease& release);
void to_json(nlohmann::json& json, const AppRelease& release);

}  // namespace tavro
