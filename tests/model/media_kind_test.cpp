/*
 * Pins the text form of media kinds and job categories, along with two values derived from a kind:
 * whether it goes through the page extractor and which job category it falls under. Each kind is
 * one table row, checked from enum to text and back again. Smooth and hds need the extractor just
 * as page does, and file is the one kind outside the video category.
 */
#include "core/model/media_kind.h"

#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(MediaKindTest, RawValuesAndDerivedMembers) {
    struct Case {
        MediaKind kind;
        const char* raw;
        bool pageExtractor;
        JobCategory category;
    };
    const std::vector<Case> cases = {
        {MediaKind::progressive, "progressive", false, JobCategory::video},
        {MediaKind::hls, "hls", false, JobCategory::video},
        {MediaKind::dash, "dash", false, JobCategory::video},
        {MediaKind::smooth, "smooth", true, JobCategory::video},
        {MediaKind::hds, "hds", true, JobCategory::video},
        {MediaKind::page, "page", true, JobCategory::video},
        {MediaKind::file, "file", false, JobCategory::file},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(fromRawValue<MediaKind>(c.raw), c.kind) << c.raw;
        EXPECT_EQ(usesPageExtractor(c.kind), c.pageExtractor) << c.raw;
        EXPECT_EQ(category(c.kind), c.category) << c.raw;
    }
    // Parsing wants the exact text, so other letter case, a trailing space or an empty string
    // gives no value.
    for (const char* bad : {"Page", "HLS", "", "video", "progressive "}) {
        EXPECT_EQ(fromRawValue<MediaKind>(bad), std::nullopt) << bad;
    }
}

TEST(MediaKindTest, JobCategoryRawValues) {
    EXPECT_EQ(rawValue(JobCategory::video), "video");
    EXPECT_EQ(rawValue(JobCategory::file), "file");
    EXPECT_EQ(fromRawValue<JobCategory>("file"), JobCategory::file);
    EXPECT_EQ(fromRawValue<JobCategory>("Video"), std::nullopt);
}

}  // namespace
}  // namespace tavro
