#pragma once
// The queue's picture for the application's central model, taken on every
// refresh, and the rule by which the model learns which downloads settled
// since it last looked, so it acts on each completion (reveal, play, a
// notice) exactly once.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/queue/job_list.h"

namespace tavro {

// One settled download the application may act on.
struct LocalTransferCompletion {
    // Drawn anew each time a job finishes, so a job downloaded again
    // completes under a new id.
    std::string id;
    std::string jobId;
    std::string path;   // the saved file
    std::string title;  // the row's title
    bool canPlay = false;

    bool operator==(const LocalTransferCompletion&) const = default;
};

struct LocalQueueSnapshot {
    JobList jobs;  // client rows, queue order (shared; unpacked when read)
    std::string libraryGeneration;
    std::set<std::string> checkingJobIds;  // rows whose file check runs
    // At most one per job, in row order; only for finished rows whose file
    // is unchanged since the completion and not under check.
    std::vector<LocalTransferCompletion> completions;
    DownloadWorkspace workspace;

    bool operator==(const LocalQueueSnapshot&) const = default;

    // The completions not in `seen` (job id to completion id), in order;
    // `seen` records them and forgets the jobs that left the snapshot.
    // At start-up the model fills `seen` from a first snapshot, so that
    // completions from before the start are not acted on.
    std::vector<LocalTransferCompletion> newlySettledCompletions(std::map<std::string, std::string>& seen) const;
};

}  // namespace tavro
