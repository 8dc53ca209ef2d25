/*
 * Checks how a download destination is read from JSON and written back. The collision rule is
 * required, while folder and filename may be missing or null and are left out of the output when
 * absent. Input that does not fit throws JsonDecodeError.
 */
#include "core/model/download_destination.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Collision = DownloadDestination::Collision;

TEST(DownloadDestinationTest, CollisionAloneGivesAbsentFolderAndName) {
    const auto d = Json::parse(R"({"collision":"keepBoth"})").get<DownloadDestination>();
    EXPECT_EQ(d, (DownloadDestination{.collision = Collision::keepBoth}));
    EXPECT_EQ(d.folder, std::nullopt);
    EXPECT_EQ(d.filename, std::nullopt);
    EXPECT_EQ(Json(d).dump(), R"({"collision":"keepBoth"})");
}

TEST(DownloadDestinationTest, RoundTrips) {
    const DownloadDestination d{.folder = "/srv/media/in box", .filename = "clip (final)",
                                .collision = Collision::fail};
    const Json j = d;
    // The raw string needs its own delimiter because the text (final)" contains the pair that
    // would end a plain one.
    EXPECT_EQ(j, Json::parse(R"j({"folder":"/srv/media/in box","filename":"clip (final)","collision":"fail"})j"));
    EXPECT_EQ(j.get<DownloadDestination>(), d);
    // Empty strings are values, not absence; checking them is validation's job.
    const DownloadDestination empty{.folder = "", .filename = ""};
    EXPECT_EQ(Json(empty).get<DownloadDestination>(), empty);
    // Guards against empty strings being folded into absent values, which would also let the round
    // trip above lose them.
    EXPECT_NE(empty, DownloadDestination{});
}

TEST(DownloadDestinationTest, Decoding) {
    // Null reads as absent, and the unknown key overwrite is ignored rather than refused.
    EXPECT_EQ(Json::parse(R"({"folder":null,"filename":null,"collision":"fail","overwrite":true})")
                  .get<DownloadDestination>(),
              DownloadDestination{.collision = Collision::fail});
    // Covers a missing, null, unknown, wrongly cased or numeric collision, wrong types for the two
    // optional fields, and a value that is not an object.
    for (const char* bad : {
             R"({"folder":"/tmp"})",
             R"({"collision":null})",
             R"({"collision":"overwrite"})",
             R"({"collision":"KeepBoth"})",
             R"({"collision":0})",
             R"({"folder":1,"collision":"fail"})",
             R"({"filename":false,"collision":"fail"})",
             R"("keepBoth")",
         }) {
        EXPECT_THROW(Json::parse(bad).get<DownloadDestination>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
