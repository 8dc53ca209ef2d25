/*
 * Converts the stage record to and from JSON text; unusable text becomes an absent value, not an
 * exception.
 */
#include "core/update/extension_stage_state.h"

#include "core/util/json_fields.h"

namespace tavro {

std::optional<ExtensionStageState> ExtensionStageState::decode(std::string_view text) {
    Json json;
    try {
        json = parseJson(text);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;
    const auto files = json.find("files");
    const auto version = json.find("version");
    if (files == json.end() || !files->is_object() || version == json.end() || !version->is_string()) {
        return std::nullopt;
    }
    ExtensionStageState state;
    state.version = version->get<std::string>();
    for (const auto& [path, digest] : files->items()) {
        // One digest of the wrong type rejects the whole record, not just its entry; length and
        // digits are not checked here.
        if (!digest.is_string()) return std::nullopt;
        state.files.emplace(path, digest.get<std::string>());
    }
    return state;
}

std::string ExtensionStageState::encode() const {
    Json json = Json::object();
    // Set before the loop so that a record without files still writes "files":{}, which decode
    // requires.
    json["files"] = Json::object();
    for (const auto& [path, digest] : files) json["files"][path] = digest;
    json["version"] = version;
    return json.dump();
}

}  // namespace tavro
