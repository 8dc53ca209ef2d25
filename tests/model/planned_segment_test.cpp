#include "core/model/planned_segment.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

std::string segmentUrl(const std::string& path) { return "https://cdn.example" + path; }

Url keyUrl(std::string path) {
    Url url;
    url.scheme = "https";
    url.host = "cdn.example";
    url.path = std::move(path);
    return url;
}

TEST(PlannedSegmentTest, RangedPieceWithoutSizeExpectsItsRangeLength) {
    struct Case {
        std::optional<HlsByteRange> range;
        std::optional<std::int64_t> expectedBytes;
        std::optional<std::int64_t> result;
    };
    const std::vector<Case> cases = {
        {HlsByteRange{.length = 500, .offset = 1000}, std::nullopt, 500},
        {HlsByteRange{.length = 500, .offset = 1000}, 7, 7},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, 42, 42},
        // An open-ended range passes its length through too: such pieces are
        // replaced by resolved ranges before anything is fetched.
        {HlsByteRange{.length = 0, .offset = 10}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const PlannedSegment s(segmentUrl("/seg.ts"), c.range, HlsKey::none(), "v00001.ts", 5,
                               c.expectedBytes);
        EXPECT_EQ(s.expectedBytes, c.result);
        EXPECT_EQ(s.byteRange, c.range);
        EXPECT_EQ(s.outputName, "v00001.ts");
        EXPECT_EQ(s.mediaSequence, 5);
    }
}

TEST(PlannedSegmentTest, EqualityCoversEveryField) {
    const PlannedSegment base(segmentUrl("/seg.ts"), HlsByteRange{.length = 100, .offset = 100},
                              HlsKey::aes128(keyUrl("/key"), std::nullopt), "v1.ts", 9, 100);
    std::vector<PlannedSegment> variants(7, base);
    variants[0].url = segmentUrl("/other.ts");
    variants[1].byteRange->offset = 0;
    variants[2].byteRange = std::nullopt;
    variants[3].key = HlsKey::aes128(keyUrl("/key"), std::vector<std::uint8_t>(16, 0));
    variants[4].outputName = "v2.ts";
    variants[5].mediaSequence = 10;
    variants[6].expectedBytes = std::nullopt;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << "variant " << i;
    }
    EXPECT_EQ(PlannedSegment(base), base);
}

}  // namespace
}  // namespace tavro
