#pragma once
// What the system has accepted from signed update documents, so it never
// goes back to an older one: the highest release sequence seen and
// installed, and the last accepted tool manifest. Kept in a small private
// JSON file ("app-update-state.json" for the application,
// "helper-update-state.json" for the tools; the application names them).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct SignedUpdateState {
    std::int64_t lastAppSequence = 0;       // highest release sequence accepted
    std::int64_t installedAppSequence = 0;  // highest release sequence installed
    std::optional<std::string> lastAppVersion;
    std::int64_t lastHelperSequence = 0;    // highest tool-manifest sequence accepted
    std::optional<std::string> lastHelperManifestSHA256;

    bool operator==(const SignedUpdateState&) const = default;
};

// "lastAppSequence" and "lastHelperSequence" are required, the rest optional
// ("installedAppSequence" reads as 0 when absent); other keys are ignored.
// Throws JsonDecodeError.
void from_json(const nlohmann::json& json, SignedUpdateState& state);
void to_json(nlohmann::json& json, const SignedUpdateState& state);

namespace SignedUpdateStateLimits {
// A state file is a few hundred bytes; anything near this is not one.
inline constexpr std::int64_t maximumFileBytes = 65'536;
}  // namespace SignedUpdateStateLimits

class SignedUpdateStateStore {
public:
    explicit SignedUpdateStateStore(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    // The state in the file, or the empty state when there is no file (then
    // nothing is created). Throws std::system_error when the file cannot be
    // read, JsonDecodeError when it does not decode, and
    // SignedUpdateVerificationError invalidEnvelope when a number is negative.
    SignedUpdateState load() const;

    // Replaces the file as a whole: a reader sees the old or the new state,
    // never a mix, and the file is readable by its owner only. Missing
    // folders are created (owner-only). Throws std::system_error or
    // PrivateSnapshotError; the old file is then untouched.
    void save(const SignedUpdateState& state) const;

private:
    std::filesystem::path url_;
};

}  // namespace tavro
