#pragma once
// Where one download's finished file goes: a folder, a file name and what to
// do when that name is already taken. Decoding checks nothing beyond types.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/raw_value.h"

namespace tavro {

struct DownloadDestination {
    enum class Collision {
        keepBoth,  // keep the existing file; the new one takes "name (2)", "name (3)", ...
        fail,      // the publication fails when the name is taken
    };

    std::optional<std::string> folder;    // absolute path; absent: the default output folder
    std::optional<std::string> filename;  // without extension; absent: the download's own name
    Collision collision = Collision::keepBoth;

    bool operator==(const DownloadDestination&) const = default;
};

std::string_view rawValue(DownloadDestination::Collision collision);
template <>
std::optional<DownloadDestination::Collision> fromRawValue<DownloadDestination::Collision>(
    std::string_view raw);

void to_json(nlohmann::json& j, const DownloadDestination& destination);
void from_json(const nlohmann::json& j, DownloadDestination& destination);

}  // namespace tavro
