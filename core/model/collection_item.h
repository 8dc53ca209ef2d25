#pragma once
// One entry of a playlist or channel preview.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct CollectionItem {
    std::string id;  // the entry's identity; the preview uses its link
    std::string url;
    std::string title;

    bool operator==(const CollectionItem&) const = default;
};

// Exactly the keys "id", "url" and "title", all required strings.
void to_json(nlohmann::json& j, const CollectionItem& item);
void from_json(const nlohmann::json& j, CollectionItem& item);

}  // namespace tavro
