/*
 * Maps a download destination to and from JSON, with the collision choice stored as text. The two
 * collision functions are inverses and must be extended together when a choice is added.
 */
#include "core/model/download_destination.h"

#include "core/util/json_fields.h"

namespace tavro {

std::string_view rawValue(DownloadDestination::Collision collision) {
    switch (collision) {
        case DownloadDestination::Collision::keepBoth: return "keepBoth";
        case DownloadDestination::Collision::fail: return "fail";
    }
    return "";
}

template <>
std::optional<DownloadDestination::Collision> fromRawValue<DownloadDestination::Collision>(
    std::string_view raw) {
    // The match is exact, including case; other text yields no value rather than a default.
    if (raw == "keepBoth") return DownloadDestination::Collision::keepBoth;
    if (raw == "fail") return DownloadDestination::Collision::fail;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const DownloadDestination& destination) {
    j = Json::object();
    jsonfields::putOptional(j, "folder", destination.folder);
    jsonfields::putOptional(j, "filename", destination.filename);
    jsonfields::put(j, "collision", destination.collision);
}

void from_json(const nlohmann::json& j, DownloadDestination& destination) {
    requireObject(j, "DownloadDestination");
    // Decoding into a local keeps the caller's destination whole if a field throws. The collision
    // is required even though the struct has a default for it.
    DownloadDestination out;
    out.folder = jsonfields::optional<std::string>(j, "folder");
    out.filename = jsonfields::optional<std::string>(j, "filename");
    out.collision = jsonfields::required<DownloadDestination::Collision>(j, "collision");
    destination = std::move(out);
}

}  // namespace tavro
