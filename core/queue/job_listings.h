#pragma once
// Every list of rows that leaves the queue is built here from redacted
// rows: the application's snapshot, the desktop clients' lists and the short
// list of the browser bridges. A stored row carries credentials; a client
// row never does, and the host form carries no capture at all. None of
// these change state.
//
// Lists are made from a ListingPicture, which the queue takes under its lock
// in a few copies (the rows themselves are shared, see job_row_list.h) and
// which is then read with the lock released: no list holds up the queue for
// longer than that, however many rows it has.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/file_identity.h"
#include "core/model/job_summary.h"
#include "core/protocol/outbound_message.h"
#include "core/queue/job_list.h"
#include "core/queue/job_row_list.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/queue/queue_state.h"

namespace tavro {

// What every list is made of. The context's generation moves whenever the
// definitions or the warnings change, so a row's client form is known to be
// unchanged while both its own version and the generation stay the same.
struct ListingPicture {
    JobRowList rows;
    std::shared_ptr<const ListingContext> context;
};

// Taken under the queue's lock: two pointer copies while the workspace and
// the warnings stay as they were (compared, not copied), whatever the
// number of rows.
ListingPicture listingPicture(const QueueState& state);

// One stored row as clients see it: redacted, with its desktop revision; a
// removed queue or category reads as none (also in the capture), and a row
// whose queue or category cannot be resolved says so in its message.
JobSummary desktopSummary(const QueueState& state, const JobSummary& row);

// Every row in queue order; a scheduled-start warning stands in for the
// row's message, and a row without a speed preset shows its capture's.
std::vector<JobSummary> listRows(const ListingPicture& picture, bool includeDesktopRevision);
std::vector<JobSummary> listRows(const QueueState& state, bool includeDesktopRevision);
// The same list as the snapshot's shared rows, unpacked when read.
JobList listedRows(std::shared_ptr<const ListingPicture> picture);

// The reply to a desktop client's list request: one "jobs" message whose
// rows carry revisions and no capture.
std::vector<OutboundMessage> listForDesktopIPC(const ListingPicture& picture);
std::vector<OutboundMessage> listForDesktopIPC(const QueueState& state);

// The browser bridges' list: captures dropped, unfinished rows first, then
// the latest finished ones (at most hostListFinishedCap).
std::vector<JobSummary> compactForHost(const QueueState& state, const std::vector<JobSummary>& rows);
std::vector<JobSummary> compactForHost(const ListingPicture& picture);

// The bridges' list as last built, handed out again while the rows, the
// workspace and the warnings it was built from stay the same: bridges ask
// for it on every request. Safe from any thread.
class HostListMemo {
public:
    std::shared_ptr<const std::vector<JobSummary>> list(const ListingPicture& picture);

private:
    std::mutex mutex_;
    std::shared_ptr<const ListingPicture> builtFrom_;
    std::shared_ptr<const std::vector<JobSummary>> list_;
};

// A completion that may be offered if its file is still the one that settled.
struct CompletionCandidate {
    LocalTransferCompletion completion;
    FileIdentity identity;
};

// The snapshot without its completions, and the completions worth checking
// against the disk (finished rows without a running check whose stored
// completion names the row's path). Taken under the queue's lock; the
// caller reads the files with the lock released.
struct SnapshotDraft {
    LocalQueueSnapshot snapshot;
    std::vector<CompletionCandidate> candidates;
};
SnapshotDraft draftLocalSnapshot(const QueueState& state);

// The candidates whose file now has exactly the identity it had when the
// download settled, in order.
std::vector<LocalTransferCompletion> unchangedCompletions(const std::vector<CompletionCandidate>& candidates);

}  // namespace tavro
