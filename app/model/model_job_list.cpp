#include "app/model/model_job_list.h"

namespace tavro {

namespace {

const std::shared_ptr<const std::vector<JobSummary>>& noRows() {
    static const auto none = std::make_shared<const std::vector<JobSummary>>();
    return none;
}

}  // namespace

ModelJobList::ModelJobList() : rows_(noRows()) {}

ModelJobList::ModelJobList(std::vector<JobSummary> rows)
    : rows_(rows.empty() ? noRows() : std::make_shared<const std::vector<JobSummary>>(std::move(rows))) {}

ModelJobList ModelJobList::keepingUnchanged(const ModelJobList& previous, std::vector<JobSummary> rows) {
    if (previous.rows() == rows) return previous;
    return ModelJobList(std::move(rows));
}

}  // namespace tavro
