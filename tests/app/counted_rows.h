#pragma once
// A queue picture's rows for the model's list tests: each row carries the
// version it is given (equal versions, equal rows, as in the queue's
// pictures), and every unpacking of a row is counted, so a test can tell
// which rows a pass read and which it knew by their versions alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/queue/job_list.h"

namespace tavro::testkit {

class CountedRows final : public JobList::Rows {
public:
    CountedRows(std::vector<JobSummary> rows, std::vector<std::uint64_t> versions)
        : rows_(std::move(rows)), versions_(std::move(versions)) {}

    std::size_t size() const override { return rows_.size(); }
    JobSummary at(std::size_t index) const override {
        ++unpacked_;
        return rows_.at(index);
    }
    std::uint64_t version(std::size_t index) const override { return versions_.at(index); }
    std::string jobId(std::size_t index) const override { return rows_.at(index).jobId; }
    JobSummary::State state(std::size_t index) const override { return rows_.at(index).state; }

    int unpacked() const { return unpacked_; }

private:
    std::vector<JobSummary> rows_;
    std::vector<std::uint64_t> versions_;
    mutable std::atomic<int> unpacked_{0};
};

// The rows as a picture's list, with versions 1, 2, ... unless given, and
// the counter of its unpackings.
struct CountedList {
    std::shared_ptr<const CountedRows> rows;
    JobList list;

    explicit CountedList(std::vector<JobSummary> jobs, std::vector<std::uint64_t> versions = {}) {
        if (versions.empty())
            for (std::size_t i = 0; i < jobs.size(); ++i) versions.push_back(i + 1);
        rows = std::make_shared<const CountedRows>(std::move(jobs), std::move(versions));
        list = JobList(rows);
    }
    int unpacked() const { return rows->unpacked(); }
};

}  // namespace tavro::testkit
