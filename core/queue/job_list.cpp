#include "core/queue/job_list.h"

#include <atomic>

namespace tavro {
namespace {

// Rows held as they are; versions are drawn once per list, so they are
// equal only within the same list.
class HeldRows final : public JobList::Rows {
public:
    explicit HeldRows(std::vector<JobSummary> rows) : rows_(std::move(rows)), base_(nextBase(rows_.size())) {}
    std::size_t size() const override { return rows_.size(); }
    JobSummary at(std::size_t index) const override { return rows_.at(index); }
    std::uint64_t version(std::size_t index) const override { return base_ + index; }
    std::string jobId(std::size_t index) const override { return rows_.at(index).jobId; }
    JobSummary::State state(std::size_t index) const override { return rows_.at(index).state; }

private:
    static std::uint64_t nextBase(std::size_t count) {
        // Far above the versions of queue rows, and apart for every list.
        static std::atomic<std::uint64_t> next{std::uint64_t{1} << 62};
        return next.fetch_add(count + 1, std::memory_order_relaxed);
    }

    std::vector<JobSummary> rows_;
    std::uint64_t base_;
};

}  // namespace

JobList::JobList(std::vector<JobSummary> rows) : rows_(std::make_shared<const HeldRows>(std::move(rows))) {}

std::vector<JobSummary> JobList::toVector() const {
    std::vector<JobSummary> all;
    all.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) all.push_back((*this)[i]);
    return all;
}

void JobList::push_back(JobSummary row) {
    std::vector<JobSummary> all = toVector();
    all.push_back(std::move(row));
    *this = JobList(std::move(all));
}

bool operator==(const JobList& a, const JobList& b) {
    if (a.rows_ == b.rows_) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace tavro
