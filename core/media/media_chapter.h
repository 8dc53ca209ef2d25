#pragma once
// One chapter of a media file, as the trim and chapter sheet shows it.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct MediaChapter {
    std::int64_t id = 0;  // position in the inspected list, from 0
    std::string title;
    double startSeconds = 0;
    double endSeconds = 0;

    bool operator==(const MediaChapter&) const = default;
};

// Keys "id", "title", "startSeconds", "endSeconds"; all four required.
void to_json(nlohmann::json& j, const MediaChapter& chapter);
void from_json(const nlohmann::json& j, MediaChapter& chapter);

}  // namespace tavro
