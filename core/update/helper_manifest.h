#pragma once
// The signed manifest of the external tools the page extractor runs: where
// to fetch yt-dlp (and, optionally, deno), their SHA-256 digests, and the
// manifest's sequence number and validity window.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct HelperManifest {
    std::string ytDlpVersion;
    std::string ytDlpURL;     // https
    std::string ytDlpSHA256;  // 64 hexadecimal digits, either case
    std::optional<std::string> denoVersion;
    std::optional<std::string> denoURL;
    std::optional<std::string> denoSHA256;
    std::int64_t sequence = 0;
    std::int64_t issuedAt = 0;   // whole seconds since 1970-01-01 UTC
    std::int64_t expiresAt = 0;

    bool operator==(const HelperManifest&) const = default;
};

// The yt-dlp fields and the three numbers are required; the deno fields may
// be absent or null; other keys are ignored. Throws JsonDecodeError.
void from_json(const nlohmann::json& json, HelperManifest& manifest);
// Writes the deno fields only when present.
void to_json(nlohmann::json& json, const HelperManifest& manifest);

}  // namespace tavro
