#include "core/model/segment_plan.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

PlannedSegment piece(const std::string& name, std::optional<HlsByteRange> range = std::nullopt) {
    return PlannedSegment("https://a.example/" + name, range, HlsKey::none(), name, 0, std::nullopt);
}

TEST(SegmentPlanTest, ExpectedBytesFollowsTheRangeWhenNotGiven) {
    const std::string u = "https://a.example/s.ts";
    EXPECT_EQ(PlannedSegment(u, HlsByteRange{500, 0}, HlsKey::none(), "s", 0, std::nullopt).expectedBytes, 500);
    EXPECT_EQ(PlannedSegment(u, HlsByteRange{500, 0}, HlsKey::none(), "s", 0, 7).expectedBytes, 7);
    EXPECT_EQ(PlannedSegment(u, std::nullopt, HlsKey::none(), "s", 0, std::nullopt).expectedBytes, std::nullopt);
}

TEST(SegmentPlanTest, AllMediaOrder) {
    EXPECT_TRUE(SegmentPlan{}.allMedia().empty());
    SegmentPlan plan;
    plan.initSegments = {piece("v_init.mp4")};
    plan.video = {piece("v_000000.m4s"), piece("v_000001.m4s")};
    plan.audio = {piece("a_000000.m4s")};
    plan.subtitles = {piece("subs.vtt")};
    std::vector<std::string> names;
    const PlannedSegmentRefs all = plan.allMedia();
    for (const PlannedSegment& p : all) names.push_back(p.outputName);
    EXPECT_EQ(names, (std::vector<std::string>{"v_init.mp4", "v_000000.m4s", "v_000001.m4s",
                                               "a_000000.m4s", "subs.vtt"}));
    // The list names the plan's own pieces; it copies none of them.
    EXPECT_EQ(&all[0].get(), &plan.initSegments[0]);
    EXPECT_EQ(&all[2].get(), &plan.video[1]);
    EXPECT_EQ(&all[4].get(), &plan.subtitles[0]);
}

TEST(SegmentPlanTest, Equality) {
    SegmentPlan a;
    a.video = {piece("1"), piece("2")};
    SegmentPlan b;
    b.video = {piece("2"), piece("1")};
    EXPECT_NE(a, b);
    EXPECT_NE(piece("x", HlsByteRange{100, 100}), piece("x", HlsByteRange{100, 0}));
    EXPECT_NE(piece("x", HlsByteRange{100, 0}), piece("x"));
}

}  // namespace
}  // namespace tavro
