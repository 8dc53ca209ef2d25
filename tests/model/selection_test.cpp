#include "core/model/selection.h"

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Mode = Selection::Mode;

TEST(SelectionTest, RoundTrips) {
    const std::vector<std::pair<Selection, const char*>> cases = {
        {{}, R"({"mode":"best"})"},
        {{.mode = Mode::height, .height = 720}, R"({"mode":"height","height":720})"},
        {{.mode = Mode::heightLimit, .height = 2160}, R"({"mode":"heightLimit","height":2160})"},
        {{.mode = Mode::format, .formatId = "137+140"}, R"({"mode":"format","formatId":"137+140"})"},
        {{.mode = Mode::audioOnly}, R"({"mode":"audioOnly"})"},
    };
    for (const auto& [selection, text] : cases) {
        EXPECT_EQ(Json(selection), Json::parse(text));
        EXPECT_EQ(Json::parse(text).get<Selection>(), selection) << text;
    }
}

TEST(SelectionTest, Decoding) {
    EXPECT_EQ(Json::parse(R"({"mode":"best","height":null,"formatId":null,"extra":[]})").get<Selection>(),
              Selection{});
    for (const char* bad : {
             R"({})",
             R"({"mode":null})",
             R"({"mode":"audio_only"})",
             R"({"mode":"Best"})",
             R"({"mode":"height","height":"720"})",
             R"({"mode":"height","height":720.5})",
             R"({"mode":"format","formatId":137})",
         }) {
        EXPECT_THROW(Json::parse(bad).get<Selection>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
