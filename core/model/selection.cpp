/*
 * Maps a quality choice to and from JSON and its mode to and from text, without checking that the
 * height or format id a mode relies on is present.
 */
#include "core/model/selection.h"

#include "core/util/json_fields.h"

namespace tavro {

std::string_view rawValue(Selection::Mode mode) {
    switch (mode) {
        case Selection::Mode::best: return "best";
        case Selection::Mode::height: return "height";
        case Selection::Mode::heightLimit: return "heightLimit";
        case Selection::Mode::format: return "format";
        case Selection::Mode::audioOnly: return "audioOnly";
    }
    return "";
}

template <>
std::optional<Selection::Mode> fromRawValue<Selection::Mode>(std::string_view raw) {
    using Mode = Selection::Mode;
    // A mode left out of this list would still have a name but could not be found by it.
    for (Mode mode : {Mode::best, Mode::height, Mode::heightLimit, Mode::format, Mode::audioOnly}) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const Selection& selection) {
    j = Json::object();
    jsonfields::put(j, "mode", selection.mode);
    jsonfields::putOptional(j, "height", selection.height);
    jsonfields::putOptional(j, "formatId", selection.formatId);
}

void from_json(const nlohmann::json& j, Selection& selection) {
    requireObject(j, "Selection");
    // Filled apart and moved over at the end, so a throw from one of the reads leaves the caller's
    // selection as it was.
    Selection out;
    out.mode = jsonfields::required<Selection::Mode>(j, "mode");
    out.height = jsonfields::optional<std::int64_t>(j, "height");
    out.formatId = jsonfields::optional<std::string>(j, "formatId");
    selection = std::move(out);
}

}  // namespace tavro
