// The recheck summary's counts, its sum and the one sentence users read.

#include "core/queue/file_recheck_summary.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// The expected sentences are written out in full, so a change of wording fails here. Each count in
// the last case is different, which would expose two swapped fields.
TEST(FileRecheckSummaryTest, FeedbackKeepsItsWordingForEveryCount) {
    struct Case {
        FileRecheckSummary summary;
        const char* feedback;
    };
    // The fields run verified, saved, inconclusive, invalid, stale, imported, but the sentence
    // names imports before skipped items: {1200, 3, 4, 5, 6, 7} reads "Imported 7; 6 changed".
    // Checked is 1200 + 3 + 4 + 5 = 1212.
    const Case cases[] = {
        {{}, "Checked 0: 0 verified media, 0 saved files, 0 unverified, 0 need attention. Imported 0; 0 changed "
             "items skipped. Files were kept."},
        {{1, 1, 0, 0, 1, 0}, "Checked 2: 1 verified media, 1 saved files, 0 unverified, 0 need attention. "
                             "Imported 0; 1 changed items skipped. Files were kept."},
        {{1200, 3, 4, 5, 6, 7}, "Checked 1212: 1200 verified media, 3 saved files, 4 unverified, 5 need attention. "
                                "Imported 7; 6 changed items skipped. Files were kept."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.summary.feedback(), c.feedback);
}

TEST(FileRecheckSummaryTest, ImportPassAddsFieldByFieldAndStaleAndImportedAreNotChecked) {
    const FileRecheckSummary recheck{2, 1, 1, 1, 3, 0};
    const FileRecheckSummary imports{1, 0, 0, 0, 1, 4};
    const FileRecheckSummary total = recheck + imports;
    EXPECT_EQ(total, (FileRecheckSummary{3, 1, 1, 1, 4, 4}));
    // 3 + 1 + 1 + 1; the 4 stale and 4 imported items stay out.
    EXPECT_EQ(total.checked(), 6);
}

}  // namespace
}  // namespace tavro
