// Every view names a level of trust with the same title and guidance.

#include "core/model/file_confidence.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(FileConfidenceTest, EachLevelHasItsTitleAndGuidance) {
    struct Case {
        FileConfidence level;
        const char* title;
        const char* guidance;
    };
    // The texts are compared in full. "Verified" rests on a duration reported by the media tool,
    // whereas "Saved file" promises only that the file is not empty, so the two must not be
    // merged.
    const Case cases[] = {
        {FileConfidence::checking, "Checking", "Checking the saved output. The result is not final yet."},
        {FileConfidence::verified, "Verified", "The media tool reported a finite positive duration."},
        {FileConfidence::saved, "Saved file",
         "The saved file passed its nonempty-file check. Media duration was not checked."},
        {FileConfidence::unverified, "Unverified",
         "The saved output has no confirmed media check. Recheck files when the media tool is available."},
        {FileConfidence::invalid, "Needs attention",
         "Review this item's error. Refresh the source before downloading again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(confidenceTitle(c.level), c.title);
        EXPECT_EQ(confidenceGuidance(c.level), c.guidance);
        // Converting a level to its raw value and back must give the same level; otherwise a
        // stored level would return as another one and show the wrong guidance.
        EXPECT_EQ(fromRawValue<FileConfidence>(rawValue(c.level)), c.level);
    }
}

}  // namespace
}  // namespace tavro
