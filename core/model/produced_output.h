#pragma once
// A file a job produced, with the identity it had when it was produced, so
// that a later clean-up removes only that very file.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/model/file_identity.h"

namespace tavro {

struct ProducedOutput {
    std::string path;
    FileIdentity identity;

    bool operator==(const ProducedOutput&) const = default;

    // The file at `file` as it is now; absent when no identity can be read
    // (missing, not a regular file, or attributes incomplete).
    static std::optional<ProducedOutput> of(const std::filesystem::path& file);
};

// Keys "path" and "identity", both required.
void to_json(nlohmann::json& j, const ProducedOutput& output);
void from_json(const nlohmann::json& j, ProducedOutput& output);

}  // namespace tavro
