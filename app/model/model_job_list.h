#pragma once
// One of the model's job lists (the unfinished jobs, the library), shared.
// The rows never change once published: a refresh that finds the queue's
// rows as they were keeps the list it had, and one that finds a change
// publishes a new list. Views hold the list they show instead of copies of
// its rows: pointers into it stay valid as long as they hold it, and the
// same list (sameRows) tells them that nothing in it has changed.
//
// Read like the vector it holds (and convertible to it), so code that only
// reads rows needs no change.

#include <cstddef>
#include <memory>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

class ModelJobList {
public:
    using const_iterator = std::vector<JobSummary>::const_iterator;

    // No rows.
    ModelJobList();
    explicit ModelJobList(std::vector<JobSummary> rows);

    const std::vector<JobSummary>& rows() const { return *rows_; }
    operator const std::vector<JobSummary>&() const { return *rows_; }  // NOLINT(google-explicit-constructor)

    const_iterator begin() const { return rows_->begin(); }
    const_iterator end() const { return rows_->end(); }
    std::size_t size() const { return rows_->size(); }
    bool empty() const { return rows_->empty(); }
    const JobSummary& operator[](std::size_t index) const { return (*rows_)[index]; }
    const JobSummary& at(std::size_t index) const { return rows_->at(index); }
    const JobSummary& front() const { return rows_->front(); }
    const JobSummary& back() const { return rows_->back(); }

    // The very same rows (not only equal ones).
    bool sameRows(const ModelJobList& other) const { return rows_ == other.rows_; }

    bool operator==(const ModelJobList& other) const { return sameRows(other) || *rows_ == *other.rows_; }
    bool operator==(const std::vector<JobSummary>& other) const { return *rows_ == other; }

    // `previous` when `rows` equal its rows, else a list of `rows`. Safe on
    // any thread: a published list is never written.
    static ModelJobList keepingUnchanged(const ModelJobList& previous, std::vector<JobSummary> rows);

private:
    std::shared_ptr<const std::vector<JobSummary>> rows_;
};

}  // namespace tavro
