#include <gtest/gtest.h>

#include "core/model/job_review_outcome.h"
#include "core/model/job_review_snapshot.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(JobReviewSnapshotTest, KeysAreTheFieldNames) {
    JobReviewSnapshot snapshot{"r1", {{"j1", "Title", "https://e.example/", "Already saved", true, false}}};
    Json encoded = snapshot;
    EXPECT_EQ(encoded, parseJson(R"({"reviewId":"r1","rows":[{"jobId":"j1","title":"Title",)"
                                 R"("link":"https://e.example/","reason":"Already saved","needsAttention":true,"canSelect":false}]})"));
    EXPECT_EQ(encoded.get<JobReviewSnapshot>(), snapshot);
    EXPECT_THROW(parseJson(R"({"reviewId":"r1","rows":[{"jobId":"j1"}]})").get<JobReviewSnapshot>(), JsonDecodeError);
}

TEST(JobReviewOutcomeTest, KeysAreTheFieldNames) {
    JobReviewOutcome outcome{"r1", {{"j1", true, "Started"}, {"j2", false, "Changed meanwhile"}}, {"https://a/"}};
    Json encoded = outcome;
    EXPECT_EQ(encoded, parseJson(R"({"reviewId":"r1","rows":[{"jobId":"j1","accepted":true,"message":"Started"},)"
                                 R"({"jobId":"j2","accepted":false,"message":"Changed meanwhile"}],"links":["https://a/"]})"));
    EXPECT_EQ(encoded.get<JobReviewOutcome>(), outcome);
    EXPECT_THROW(parseJson(R"({"reviewId":"r1","rows":[]})").get<JobReviewOutcome>(), JsonDecodeError);
}

}  // namespace
}  // namespace tavro
