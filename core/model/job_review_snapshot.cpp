/*
 * Writes a review snapshot with its rows as JSON and reads it back, with every field required on
 * the way in.
 */
#include "core/model/job_review_snapshot.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(Json& j, const JobReviewSnapshot::Row& row) {
    j = Json::object();
    jsonfields::put(j, "jobId", row.jobId);
    jsonfields::put(j, "title", row.title);
    jsonfields::put(j, "link", row.link);
    jsonfields::put(j, "reason", row.reason);
    jsonfields::put(j, "needsAttention", row.needsAttention);
    jsonfields::put(j, "canSelect", row.canSelect);
}

void from_json(const Json& j, JobReviewSnapshot::Row& row) {
    requireObject(j, "JobReviewSnapshot.Row");
    // The braces fill the row by position, so the values must follow the order in which the struct
    // declares its members. Two strings swapped here, or the two flags, would still compile.
    row = JobReviewSnapshot::Row{
        jsonfields::required<std::string>(j, "jobId"),   jsonfields::required<std::string>(j, "title"),
        jsonfields::required<std::string>(j, "link"),    jsonfields::required<std::string>(j, "reason"),
        jsonfields::required<bool>(j, "needsAttention"), jsonfields::required<bool>(j, "canSelect"),
    };
}

void to_json(Json& j, const JobReviewSnapshot& snapshot) {
    j = Json::object();
    jsonfields::put(j, "reviewId", snapshot.reviewId);
    Json rows = Json::array();
    for (const auto& row : snapshot.rows) rows.push_back(row);
    j["rows"] = std::move(rows);
}

void from_json(const Json& j, JobReviewSnapshot& snapshot) {
    requireObject(j, "JobReviewSnapshot");
    // Moved into the caller's object only once both fields are read, so a throw leaves that object
    // unchanged.
    JobReviewSnapshot decoded;
    decoded.reviewId = jsonfields::required<std::string>(j, "reviewId");
    decoded.rows = jsonfields::required<std::vector<JobReviewSnapshot::Row>>(j, "rows");
    snapshot = std::move(decoded);
}

}  // namespace tavro
