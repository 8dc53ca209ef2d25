#pragma once
// The manifest of an install folder, shipped inside it at
// "share/tavro/install-manifest.json": what the folder is (identifier,
// version, main program, release team) and every file it holds with its
// SHA-256 digest and whether it is executable, and every symbolic link with
// its target. On this platform it stands where a code signature would: the
// release archive that carries it has the digest the signed release feed
// names, so the manifest is covered by the feed's signature, and an install
// folder is accepted only when it holds exactly what its manifest lists.
//
// {"formatVersion": 1, "bundleIdentifier": "com.tavro.app", "version": "1.2.0",
//  "executable": "Tavro", "teamIdentifier": "ABCDE12345",
//  "files": [{"path": "bin/Tavro", "sha256": "…", "executable": true},
//            {"path": "lib/libx.so", "link": "libx.so.1"}]}

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

namespace InstallManifestLimits {
inline constexpr std::string_view relativePath = "share/tavro/install-manifest.json";
inline constexpr std::int64_t maximumFileBytes = 8 * 1024 * 1024;
inline constexpr std::size_t maximumEntries = 50'000;
}  // namespace InstallManifestLimits

struct InstallManifestEntry {
    std::string path;  // relative to the install folder, "/"-separated
    // A file: its digest (64 lower-case hexadecimal digits) and mode.
    std::optional<std::string> sha256;
    bool executable = false;
    // A symbolic link: its target, as written.
    std::optional<std::string> link;

    bool operator==(const InstallManifestEntry&) const = default;
};

struct InstallManifest {
    std::int64_t formatVersion = 1;
    std::string bundleIdentifier;
    std::string version;
    std::string executable;  // the main program's name in bin/
    std::optional<std::string> teamIdentifier;
    std::vector<InstallManifestEntry> files;

    bool operator==(const InstallManifest&) const = default;

    // Decodes and checks the shape: format 1, every path normalised,
    // relative, without ".." or NUL, unique, not the manifest itself and not
    // below another entry, each entry exactly a file (with a digest) or a
    // link (never executable, with a target that stays inside, also when it
    // climbs after passing through another listed link), at most
    // maximumEntries entries. A manifest with one entry that breaks a rule
    // is refused whole. Throws JsonDecodeError.
    static InstallManifest decode(std::string_view text);
    std::string encode() const;
};

void from_json(const nlohmann::json& json, InstallManifest& manifest);
void to_json(nlohmann::json& json, const InstallManifest& manifest);

class InstallTreeMismatch : public std::exception {
public:
    explicit InstallTreeMismatch(std::string detail) : detail_("The install folder does not match its manifest: " + std::move(detail)) {}
    const std::string& userMessage() const { return detail_; }
    std::string code() const { return "installTreeMismatch"; }
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    std::string detail_;
};

// Walks `root` without following links and throws InstallTreeMismatch
// unless it holds exactly the manifest's entries (besides the manifest and
// the folders on the way): each file regular, with its digest and execute
// bit, without set-user or set-group bits; each link with its target;
// nothing else. Also throws CancellationError.
void verifyInstallTree(const std::filesystem::path& root, const InstallManifest& manifest, std::stop_token token = {});

}  // namespace tavro
