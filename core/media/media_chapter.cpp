/*
 * Turns a MediaChapter into a JSON object and back, one key per field; neither direction checks
 * that the times are in order.
 */
#include "core/media/media_chapter.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(nlohmann::json& j, const MediaChapter& chapter) {
    j = Json::object();
    j["id"] = chapter.id;
    j["title"] = chapter.title;
    j["startSeconds"] = chapter.startSeconds;
    j["endSeconds"] = chapter.endSeconds;
}

void from_json(const nlohmann::json& j, MediaChapter& chapter) {
    requireObject(j, "MediaChapter");
    chapter.id = jsonfields::required<std::int64_t>(j, "id");
    chapter.title = jsonfields::required<std::string>(j, "title");
    // A failure at this key or the next leaves the id and title already overwritten.
    chapter.startSeconds = jsonfields::required<double>(j, "startSeconds");
    chapter.endSeconds = jsonfields::required<double>(j, "endSeconds");
}

}  // namespace tavro
