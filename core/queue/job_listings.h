#pragma once
// Every list of rows that leaves the queue is built here from redacted
// rows: the application's snapshot, the desktop clients' lists and the short
// list of the browser bridges. A stored row carries credentials; a client
// row never does, and the host form carries no capture at all. None of
// these change state.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/model/file_identity.h"
#include "core/model/job_summary.h"
#include "core/protocol/outbound_message.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/queue/queue_state.h"

namespace tavro {

// One stored row as clients see it: redacted, with its desktop revision; a
// removed queue or category reads as none (also in the capture), and a row
// whose queue or category cannot be resolved says so in its message.
JobSummary desktopSummary(const QueueState& state, const JobSummary& row);

// Every row in queue order; a scheduled-start warning stands in for the
// row's message, and a row without a speed preset shows its capture's.
std::vector<JobSummary> listRows(const QueueState& state, bool includeDesktopRevision);

// The reply to a desktop client's list request: one "jobs" message whose
// rows carry revisions and no capture.
std::vector<OutboundMessage> listForDesktopIPC(const QueueState& state);

// The browser bridges' list: captures dropped, unfinished rows first, then
// the latest finished ones (at most hostListFinishedCap).
std::vector<JobSummary> compactForHost(const QueueState& state, const std::vector<JobSummary>& rows);
// compactForHost() of the current rows, shared: built again only when a
// row, the workspace or a start warning changed since the last time.
std::shared_ptr<const std::vector<JobSummary>> hostList(const QueueState& state);

// A completion that may be offered if its file is still the one that settled.
struct CompletionCandidate {
    LocalTransferCompletion completion;
    FileIdentity identity;
};

// The snapshot without its completions, and the completions worth checking
// against the disk (finished rows without a running check whose stored
// completion names the row's path). The caller reads the files with the
// queue's lock released.
struct SnapshotDraft {
    LocalQueueSnapshot snapshot;
    std::vector<CompletionCandidate> candidates;
};
SnapshotDraft draftLocalSnapshot(const QueueState& state);

// The candidates whose file now has exactly the identity it had when the
// download settled, in order.
std::vector<LocalTransferCompletion> unchangedCompletions(const std::vector<CompletionCandidate>& candidates);

}  // namespace tavro
