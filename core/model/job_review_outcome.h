#pragma once
// The result of applying a reviewed bulk action: which rows were accepted,
// with a sentence each, and the links the action produced.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct JobReviewOutcome {
    struct Row {
        std::string jobId;
        bool accepted = false;
        std::string message;
        bool operator==(const Row&) const = default;
    };

    std::string reviewId;
    std::vector<Row> rows;
    std::vector<std::string> links;

    bool operator==(const JobReviewOutcome&) const = default;
};

void to_json(nlohmann::json& j, const JobReviewOutcome::Row& row);
void from_json(const nlohmann::json& j, JobReviewOutcome::Row& row);
void to_json(nlohmann::json& j, const JobReviewOutcome& outcome);
void from_json(const nlohmann::json& j, JobReviewOutcome& outcome);

}  // namespace tavro
