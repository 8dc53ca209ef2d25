/*
 * Pairs a produced file's path with the identity read from disk, and carries the pair to and from
 * JSON.
 */
#include "core/model/produced_output.h"

#include "core/util/json_fields.h"

namespace tavro {

std::optional<ProducedOutput> ProducedOutput::of(const std::filesystem::path& file) {
    auto identity = FileIdentity::read(file);
    if (!identity) return std::nullopt;
    return ProducedOutput{file.string(), *identity};
}

void to_json(Json& j, const ProducedOutput& output) {
    j = Json::object();
    jsonfields::put(j, "path", output.path);
    j["identity"] = output.identity;
}

void from_json(const Json& j, ProducedOutput& output) {
    requireObject(j, "ProducedOutput");
    ProducedOutput decoded;
    decoded.path = jsonfields::required<std::string>(j, "path");
    decoded.identity = jsonfields::required<FileIdentity>(j, "identity");
    // Assigned only once both keys are read, so an exception on the way leaves the caller's output
    // as it was.
    output = std::move(decoded);
}

}  // namespace tavro
