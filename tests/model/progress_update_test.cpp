#include "core/model/progress_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(ProgressUpdateTest, JsonRoundTrip) {
    const ProgressUpdate update{.bytes = 5368709120LL, .totalBytes = 0, .segmentsDone = 3,
                                .segmentsTotal = 120};
    const Json j = update;
    EXPECT_EQ(j, Json::parse(R"({"bytes":5368709120,"totalBytes":0,"segmentsDone":3,"segmentsTotal":120})"));
    EXPECT_EQ(j.get<ProgressUpdate>(), update);
    EXPECT_NE(update, (ProgressUpdate{.bytes = 5368709120LL, .segmentsDone = 3, .segmentsTotal = 121}));
    for (const char* bad : {
             R"({"bytes":1,"totalBytes":2,"segmentsDone":3})",
             R"({"bytes":1.5,"totalBytes":2,"segmentsDone":3,"segmentsTotal":4})",
             R"({"bytes":"1","totalBytes":2,"segmentsDone":3,"segmentsTotal":4})",
         }) {
        EXPECT_THROW(Json::parse(bad).get<ProgressUpdate>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
