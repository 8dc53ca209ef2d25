#pragma once
// A review of a bulk action, sent to a client before the action is applied:
// each row says whether it needs the user's attention and may be selected.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct JobReviewSnapshot {
    struct Row {
        std::string jobId;
        std::string title;
        std::string link;
        std::string reason;
        bool needsAttention = false;
        bool canSelect = false;
        bool operator==(const Row&) const = default;
    };

    std::string reviewId;
    std::vector<Row> rows;

    bool operator==(const JobReviewSnapshot&) const = default;
};

void to_json(nlohmann::json& j, const JobReviewSnapshot::Row& row);
void from_json(const nlohmann::json& j, JobReviewSnapshot::Row& row);
void to_json(nlohmann::json& j, const JobReviewSnapshot& snapshot);
void from_json(const nlohmann::json& j, JobReviewSnapshot& snapshot);

}  // namespace tavro
