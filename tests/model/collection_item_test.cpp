/*
 * Checks that a collection item is written as exactly its id, url and title, and that reading one
 * back needs all three as strings.
 */
#include "core/model/collection_item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(CollectionItemTest, JsonHasExactlyThreeKeys) {
    const CollectionItem item{.id = "https://v.example/watch?v=1", .url = "https://v.example/watch?v=1",
                              .title = "Video"};
    const Json j = item;
    EXPECT_EQ(j, Json::parse(R"({"id":"https://v.example/watch?v=1","url":"https://v.example/watch?v=1","title":"Video"})"));
    EXPECT_EQ(j.get<CollectionItem>(), item);
    // An unknown key is ignored and an empty title is accepted, since empty is not the same as
    // missing.
    EXPECT_EQ(Json::parse(R"({"id":"a","url":"b","title":"","extra":1})").get<CollectionItem>(),
              (CollectionItem{.id = "a", .url = "b", .title = ""}));
    // In turn: title missing, title null, and an id that is a number.
    for (const char* bad : {
             R"({"id":"a","url":"b"})",
             R"({"id":"a","url":"b","title":null})",
             R"({"id":1,"url":"b","title":"t"})",
         }) {
        EXPECT_THROW(Json::parse(bad).get<CollectionItem>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
