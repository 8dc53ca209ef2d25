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

JobLists partitionJobs(const std::vector<JobSummary>& jobs) {
    struct Entry {
        const JobSummary* job;
        std::size_t position;
        int rank;
    };
    std::vector<Entry> active;
    JobLists lists;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        if (!isUnfinished(job.state)) {
            lists.library.push_back(job);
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
    for (const auto& entry : active) lists.active.push_back(*entry.job);
    return lists;
}

}  // namespace tavro
