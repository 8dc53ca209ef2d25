#include "app/model/job_lists.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/util/text.h"

namespace tavro {

int displayRank(JobSummary::State state) {
    using State = JobSummary::State;
    switch (state) {
        case State::running: return 0;
        case State::paused: return 1;
        case State::queued: return 2;
        case State::waiting:
        case State::scheduled: return 3;
        case State::done:
        case State::error: return 4;
    }
    return 4;
}

JobLists partitionJobs(std::vector<JobSummary> jobs) {
    struct Entry {
        JobSummary* job;
        std::size_t position;
        int rank;
    };
    std::vector<Entry> active;
    JobLists lists;
    // Sized once: a library of tens of thousands of rows is not grown (and
    // held twice) step by step.
    const auto unfinished = static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const JobSummary& job) { return isUnfinished(job.state); }));
    active.reserve(unfinished);
    lists.library.reserve(jobs.size() - unfinished);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        auto& job = jobs[i];
        if (!isUnfinished(job.state)) {
            lists.library.push_back(std::move(job));
            continue;
        }
        active.push_back({&job, i, displayRank(job.state)});
    }
    std::stable_sort(active.begin(), active.end(), [&](const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank >= 2) return a.position < b.position;
        return text::compareNumeric(a.job->title, b.job->title) < 0;
    });
    lists.active.reserve(active.size());
    for (const auto& entry : active) lists.active.push_back(std::move(*entry.job));
    return lists;
}

}  // namespace tavro
