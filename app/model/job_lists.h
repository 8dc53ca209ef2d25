#pragma once
// How the model splits the queue's rows into the two lists the window shows.
// Pure, so it runs off the GUI thread on every refresh.
//
// Unfinished jobs are ordered by state: running, then paused (each by title,
// compared as the file manager compares names: case ignored, digit runs by
// their value, equal titles in queue order), then queued, then saved and
// scheduled jobs interleaved (each in queue order). Finished and failed jobs
// keep the queue's order.

#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

struct JobLists {
    std::vector<JobSummary> active;
    std::vector<JobSummary> library;

    bool operator==(const JobLists&) const = default;
};

// The rows move into the lists.
JobLists partitionJobs(std::vector<JobSummary> jobs);

// The display rank of a state: running 0, paused 1, queued 2, waiting and
// scheduled 3, done and error 4.
int displayRank(JobSummary::State state);

}  // namespace tavro
