#pragma once
// The quality a user asked for. How a mode picks among formats is the track
// chooser's and the page extractor's business; this only carries the choice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/raw_value.h"

namespace tavro {

struct Selection {
    enum class Mode { best, height, heightLimit, format, audioOnly };

    Mode mode = Mode::best;
    std::optional<std::int64_t> height;    // for `height` and `heightLimit`
    std::optional<std::string> formatId;   // a Format::id, for `format`

    bool operator==(const Selection&) const = default;
};

std::string_view rawValue(Selection::Mode mode);
template <>
std::optional<Selection::Mode> fromRawValue<Selection::Mode>(std::string_view raw);

void to_json(nlohmann::json& j, const Selection& selection);
void from_json(const nlohmann::json& j, Selection& selection);

}  // namespace tavro
