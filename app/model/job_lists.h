#pragma once
// How the model splits the queue's rows into the two lists the window shows.
// Pure, so it runs off the GUI thread on every refresh.
//
// Unfinished jobs are ordered by state: running, then paused (each by title,
// compared as the file manager compares names: case ignored, digit runs by
// their value, equal titles in queue order), then queued, then saved and
// scheduled jobs interleaved (each in queue order). Finished and failed jobs
// keep the queue's order.

#include <cstdint>
#include <vector>

#include "core/model/job_summary.h"
#include "core/queue/job_list.h"

namespace tavro {

struct JobLists {
    std::vector<JobSummary> active;
    std::vector<JobSummary> library;

    bool operator==(const JobLists&) const = default;
};

// The rows move into the lists.
JobLists partitionJobs(std::vector<JobSummary> jobs);

// The same split as positions in `jobs`, read without unpacking the
// finished rows: a library of tens of thousands costs a look at each row's
// state, and only the running and paused rows are unpacked (for their
// titles).
struct JobPositions {
    std::vector<std::uint32_t> active;
    std::vector<std::uint32_t> library;

    bool operator==(const JobPositions&) const = default;
};
JobPositions partitionPositions(const JobList& jobs);

// The display rank of a state: running 0, paused 1, queued 2, waiting and
// scheduled 3, done and error 4.
int displayRank(JobSummary::State state);

}  // namespace tavro
