/*
 * Writes a review outcome as a JSON object and reads one back under the same key names. Writing
 * sends each row through the row overload; reading first checks that it was given an object and
 * then asks for each field as required, so no gap is filled with a default.
 */
#include "core/model/job_review_outcome.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(Json& j, const JobReviewOutcome::Row& row) {
    j = Json::object();
    jsonfields::put(j, "jobId", row.jobId);
    jsonfields::put(j, "accepted", row.accepted);
    jsonfields::put(j, "message", row.message);
}

void from_json(const Json& j, JobReviewOutcome::Row& row) {
    requireObject(j, "JobReviewOutcome.Row");
    row = JobReviewOutcome::Row{jsonfields::required<std::string>(j, "jobId"), jsonfields::required<bool>(j, "accepted"),
                                jsonfields::required<std::string>(j, "message")};
}

void to_json(Json& j, const JobReviewOutcome& outcome) {
    j = Json::object();
    jsonfields::put(j, "reviewId", outcome.reviewId);
    Json rows = Json::array();
    for (const auto& row : outcome.rows) rows.push_back(row);
    j["rows"] = std::move(rows);
    jsonfields::put(j, "links", outcome.links);
}

void from_json(const Json& j, JobReviewOutcome& outcome) {
    requireObject(j, "JobReviewOutcome");
    // Decoding fills a local object, so a field that throws halfway leaves the caller's outcome as
    // it was.
    JobReviewOutcome decoded;
    decoded.reviewId = jsonfields::required<std::string>(j, "reviewId");
    decoded.rows = jsonfields::required<std::vector<JobReviewOutcome::Row>>(j, "rows");
    decoded.links = jsonfields::required<std::vector<std::string>>(j, "links");
    outcome = std::move(decoded);
}

}  // namespace tavro
