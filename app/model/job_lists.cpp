/*
 * Splits the queue's rows into an active list sorted for display and a library list in queue
 * order. One template does the split on positions, reading states and titles through two
 * callables, so the same rules serve a JobList and a plain vector. The vector form then moves its
 * rows to where the positions say.
 */
#include "app/model/job_lists.h"

#include <algorithm>
#include <cstddef>
#include <string>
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
    // Reached only by a value outside the enumerators; without a default case, a compiler can warn
    // when a new state has no rank.
    return 4;
}

namespace {

// The split of `count` rows, each read through `stateAt` and, for the
// running and paused ones alone, `titleAt`.
template <typename StateAt, typename TitleAt>
JobPositions partition(std::size_t count, StateAt stateAt, TitleAt titleAt) {
    struct Entry {
        std::uint32_t position;
        int rank;
        std::string title;  // running and paused rows only
    };
    std::vector<Entry> active;
    JobPositions lists;
    for (std::size_t i = 0; i < count; ++i) {
        const auto position = static_cast<std::uint32_t>(i);
        const JobSummary::State state = stateAt(i);
        if (!isUnfinished(state)) {
            lists.library.push_back(position);
            continue;
        }
        const int rank = displayRank(state);
        active.push_back({position, rank, rank < 2 ? titleAt(i) : std::string()});
    }
    // Equal titles compare as equal, so the stable sort is what keeps them in queue order. Running
    // "b", queued "x" and running "a" at 0, 1 and 2 come out as 2, 0, 1.
    std::stable_sort(active.begin(), active.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank >= 2) return a.position < b.position;
        return text::compareNumeric(a.title, b.title) < 0;
    });
    lists.active.reserve(active.size());
    for (const auto& entry : active) lists.active.push_back(entry.position);
    return lists;
}

}  // namespace

JobPositions partitionPositions(const JobList& jobs) {
    return partition(
        jobs.size(), [&](std::size_t i) { return jobs.state(i); }, [&](std::size_t i) { return jobs[i].title; });
}

JobLists partitionJobs(std::vector<JobSummary> jobs) {
    // The split is complete before the first row moves, and each position is in just one list, so
    // no row is moved twice.
    const JobPositions positions = partition(
        jobs.size(), [&](std::size_t i) { return jobs[i].state; }, [&](std::size_t i) { return jobs[i].title; });
    JobLists lists;
    lists.active.reserve(positions.active.size());
    lists.library.reserve(positions.library.size());
    for (const std::uint32_t i : positions.active) lists.active.push_back(std::move(jobs[i]));
    for (const std::uint32_t i : positions.library) lists.library.push_back(std::move(jobs[i]));
    return lists;
}

}  // namespace tavro
