/*
 * Writes a CollectionItem as a JSON object and reads one back; decoding fills a local item and
 * moves it out last, so a field that throws leaves the caller's item unchanged.
 */
#include "core/model/collection_item.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(nlohmann::json& j, const CollectionItem& item) {
    j = Json::object();
    jsonfields::put(j, "id", item.id);
    jsonfields::put(j, "url", item.url);
    jsonfields::put(j, "title", item.title);
}

void from_json(const nlohmann::json& j, CollectionItem& item) {
    requireObject(j, "CollectionItem");
    CollectionItem out;
    out.id = jsonfields::required<std::string>(j, "id");
    out.url = jsonfields::required<std::string>(j, "url");
    out.title = jsonfields::required<std::string>(j, "title");
    item = std::move(out);
}

}  // namespace tavro
