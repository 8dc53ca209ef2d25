/*
 * Turns stored rows into the forms clients may see, each along one chain: take the redacted row,
 * hide removed workspace names, then, for lists, lay a scheduled-start warning over the message
 * and trim what the receiver doesn't get. The chain runs either on a ListingPicture, whose rows
 * and context no longer depend on the queue's lock, or directly on a QueueState the caller must
 * keep locked. Row versions and HostListMemo both rely on the context generation to notice
 * workspace or warning changes that leave the rows themselves alone. Completions take two steps:
 * draftLocalSnapshot picks candidates from memory, then unchangedCompletions checks them against
 * the disk.
 */
#include "core/queue/job_listings.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/queue/queue_messages.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

// False when either side is absent, so a row without an id, or definitions without a removed set,
// leaves the row as it is.
bool isRecorded(const std::optional<std::set<std::string>>& ids, const std::optional<std::string>& id) {
    return id && ids && ids->contains(*id);
}

// Steps after redaction: removed names read as none, and the sentence of a
// row whose workspace cannot be resolved. The queue and category are the
// stored row's (redaction leaves them alone).
void adjust(const DownloadWorkspaceDefinitions& definitions, JobSummary& summary) {
    // Copied before the resets below, because the check at the end must judge the ids the row was
    // stored with, not the ones just cleared.
    const std::optional<std::string> queueId = summary.queueId;
    const std::optional<std::string> categoryId = summary.categoryId;
    if (isRecorded(definitions.removedQueueIds, queueId)) {
        summary.queueId.reset();
        if (summary.capture) summary.capture->queueId.reset();
    }
    if (isRecorded(definitions.removedCategoryIds, categoryId)) {
        summary.categoryId.reset();
        if (summary.capture) summary.capture->categoryId.reset();
    }
    // A bare summary with only the two stored ids is enough for the check and avoids copying the
    // whole row.
    JobSummary stored;
    stored.queueId = queueId;
    stored.categoryId = categoryId;
    if (unresolvedWorkspace(definitions, stored)) summary.message = std::string(QueueMessages::unresolvedRow);
}

// Must run after adjust: both write the message, and a warning is meant to win over the
// unresolved-workspace sentence.
void applyWarning(const std::unordered_map<std::string, std::string>& warnings, JobSummary& row) {
    if (const auto warning = warnings.find(row.jobId); warning != warnings.end()) row.message = warning->second;
}

// NaN and both infinities become no duration; zero and negative values pass through.
void dropNonFiniteDuration(JobSummary& row) {
    if (row.durationSeconds && !std::isfinite(*row.durationSeconds)) row.durationSeconds.reset();
}

// Every state other than done and error counts as unfinished, so a state added later would escape
// the host list's cap until it is named here.
bool isFinished(JobSummary::State state) {
    return state == JobSummary::State::done || state == JobSummary::State::error;
}

// desktopSummary of the picture's row at `index`.
JobSummary summaryAt(const ListingPicture& picture, std::size_t index) {
    // Definitions come from the picture's own context rather than the live state, which is what
    // lets this run after the lock is released.
    JobSummary summary = picture.rows[index]->clientSummary();
    adjust(picture.context->definitions, summary);
    return summary;
}

// A row of list(includeDesktopRevision: true).
JobSummary listedAt(const ListingPicture& picture, std::size_t index) {
    JobSummary row = summaryAt(picture, index);
    applyWarning(picture.context->warnings, row);
    // Filled in while the capture is still there; listForDesktopIPC drops the capture afterwards
    // and would otherwise lose the preset.
    if (!row.speedPreset && row.capture) row.speedPreset = row.capture->speedPreset;
    return row;
}

JobSummary compactAt(const ListingPicture& picture, std::size_t index) {
    JobSummary row = summaryAt(picture, index);
    applyWarning(picture.context->warnings, row);
    if (row.capture) {
        if (!row.speedPreset) row.speedPreset = row.capture->speedPreset;
        // Speed preset and output are lifted out of the capture before it is reset below. The
        // preset only fills a gap, while the output replaces whatever the row had.
        row.output = row.capture->output;
    }
    row.capture.reset();
    dropNonFiniteDuration(row);
    return row;
}

class PictureRows final : public JobList::Rows {
public:
    explicit PictureRows(std::shared_ptr<const ListingPicture> picture) : picture_(std::move(picture)) {}
    std::size_t size() const override { return picture_->rows.size(); }
    JobSummary at(std::size_t index) const override { return listedAt(*picture_, index); }
    std::uint64_t version(std::size_t index) const override {
        // Row versions stay far below 2^44; the generation tells pictures
        // with other workspaces or warnings apart.
        return (picture_->context->generation << 44) | picture_->rows[index]->version();
    }
    std::string jobId(std::size_t index) const override { return std::string(picture_->rows[index]->jobId()); }
    // Listing changes no row's state.
    JobSummary::State state(std::size_t index) const override { return picture_->rows[index]->state(); }
    void prepare(std::size_t index) const override { picture_->rows[index]->prepareClientSummary(); }

private:
    std::shared_ptr<const ListingPicture> picture_;
};

// The positions of the rows the host list keeps: unfinished ones first,
// then the latest finished ones.
template <typename StateAt>
std::vector<std::size_t> hostPositions(std::size_t count, StateAt stateAt) {
    // With a cap of 2 and the states done, queued, error, running, done, unfinishedAt is 1, 3 and
    // finishedAt is 0, 2, 4; one is skipped and the result is 1, 3, 2, 4. Latest means last in row
    // order, not by any time.
    std::vector<std::size_t> unfinishedAt;
    std::vector<std::size_t> finishedAt;
    for (std::size_t i = 0; i < count; ++i) (isFinished(stateAt(i)) ? finishedAt : unfinishedAt).push_back(i);
    // Compared before subtracting, since the sizes are unsigned and a short list would wrap to a
    // huge skip.
    const std::size_t skip =
        finishedAt.size() > QueueLimits::hostListFinishedCap ? finishedAt.size() - QueueLimits::hostListFinishedCap : 0;
    std::vector<std::size_t> kept = std::move(unfinishedAt);
    kept.insert(kept.end(), finishedAt.begin() + static_cast<std::ptrdiff_t>(skip), finishedAt.end());
    return kept;
}

}  // namespace

ListingPicture listingPicture(const QueueState& state) {
    // A cache that is written even through a const state, so the caller needs the lock although
    // nothing visible changes.
    auto& context = state.listingContext;
    if (!context || !(context->definitions == state.workspaceDefinitions) ||
        context->warnings != state.scheduledStartWarnings) {
        const std::uint64_t generation = context ? context->generation + 1 : 1;
        // A fresh context replaces the old one instead of altering it, so pictures already taken
        // keep the definitions and warnings they were made with.
        context = std::make_shared<const ListingContext>(
            ListingContext{state.workspaceDefinitions, state.scheduledStartWarnings, generation});
    }
    return ListingPicture{state.rows.list(), context};
}

JobSummary desktopSummary(const QueueState& state, const JobSummary& row) {
    JobSummary summary = row.redacted();
    // Looked up by job id in the queue, since the row may come from the caller. An id the queue
    // doesn't know clears any revision the row brought along.
    if (const std::optional<std::string_view> revision = state.rows.revision(row.jobId)) {
        summary.desktopRevision = std::string(*revision);
    } else {
        summary.desktopRevision.reset();
    }
    adjust(state.workspaceDefinitions, summary);
    return summary;
}

std::vector<JobSummary> listRows(const ListingPicture& picture, bool includeDesktopRevision) {
    const std::size_t count = picture.rows.size();
    std::vector<JobSummary> listed;
    listed.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        JobSummary row = listedAt(picture, i);
        if (!includeDesktopRevision) row.desktopRevision.reset();
        listed.push_back(std::move(row));
    }
    return listed;
}

std::vector<JobSummary> listRows(const QueueState& state, bool includeDesktopRevision) {
    return listRows(listingPicture(state), includeDesktopRevision);
}

JobList listedRows(std::shared_ptr<const ListingPicture> picture) {
    return JobList(std::make_shared<const PictureRows>(std::move(picture)));
}

std::vector<OutboundMessage> listForDesktopIPC(const ListingPicture& picture) {
    std::vector<JobSummary> rows = listRows(picture, true);
    for (auto& row : rows) {
        // Dropped only after listRows has taken the speed preset from it.
        row.capture.reset();
        dropNonFiniteDuration(row);
    }
    return {OutboundMessage{OutboundMessage::Jobs{std::move(rows)}}};
}

std::vector<OutboundMessage> listForDesktopIPC(const QueueState& state) {
    return listForDesktopIPC(listingPicture(state));
}

std::vector<JobSummary> compactForHost(const QueueState& state, const std::vector<JobSummary>& rows) {
    std::vector<JobSummary> compact;
    // Walks the caller's rows, not the queue's, but reads definitions, revisions and warnings from
    // the state. The steps below mirror compactAt, so a change to the host form belongs in both.
    for (const std::size_t i : hostPositions(rows.size(), [&](std::size_t i) { return rows[i].state; })) {
        JobSummary row = desktopSummary(state, rows[i]);
        applyWarning(state.scheduledStartWarnings, row);
        if (row.capture) {
            if (!row.speedPreset) row.speedPreset = row.capture->speedPreset;
            row.output = row.capture->output;
        }
        row.capture.reset();
        dropNonFiniteDuration(row);
        compact.push_back(std::move(row));
    }
    return compact;
}

std::vector<JobSummary> compactForHost(const ListingPicture& picture) {
    // Which rows travel follows from their states alone, so only those are
    // unpacked: a long library costs one look at each row's state.
    const auto kept = hostPositions(picture.rows.size(), [&](std::size_t i) { return picture.rows[i]->state(); });
    std::vector<JobSummary> compact;
    compact.reserve(kept.size());
    for (const std::size_t i : kept) compact.push_back(compactAt(picture, i));
    return compact;
}

std::shared_ptr<const std::vector<JobSummary>> HostListMemo::list(const ListingPicture& picture) {
    // Held through the build as well, so callers arriving together wait for one list and share it.
    const std::lock_guard guard(mutex_);
    // Generations are counted per queue state, so one memo must serve pictures of a single queue.
    // Either a new generation or different rows forces a rebuild.
    if (builtFrom_ && builtFrom_->context->generation == picture.context->generation &&
        builtFrom_->rows.sameRows(picture.rows))
        return list_;
    builtFrom_ = std::make_shared<const ListingPicture>(picture);
    // A new vector each time: callers still holding the previous list keep it unchanged.
    list_ = std::make_shared<const std::vector<JobSummary>>(compactForHost(picture));
    return list_;
}

SnapshotDraft draftLocalSnapshot(const QueueState& state) {
    SnapshotDraft draft;
    draft.snapshot.jobs = listedRows(std::make_shared<const ListingPicture>(listingPicture(state)));
    draft.snapshot.libraryGeneration = state.libraryGeneration;
    for (const auto& [jobId, work] : state.fileChecks) draft.snapshot.checkingJobIds.insert(jobId);
    draft.snapshot.workspace = workspaceView(state);

    // Settled downloads are few next to the rows: each is looked up at its
    // job's first row, and offered in row order, one per job.
    std::map<std::size_t, CompletionCandidate> offered;
    for (const auto& [jobId, evidence] : state.fileCompletions) {
        const auto index = state.rows.indexOf(jobId);
        // A job whose row is gone, or whose file is being checked right now, offers nothing.
        if (!index || state.fileChecks.contains(jobId)) continue;
        const JobRowPtr& row = state.rows.row(*index);
        if (!isFinished(row->state())) continue;
        const auto path = row->packed().path();
        // The evidence counts only for the path the row names now; a row without a path, or with
        // another one, is passed over.
        if (!path || evidence.completion.path != *path) continue;
        // Keyed by position so the map sorts them: evidence met for row 7 and then row 2 comes out
        // as 2, 7.
        offered.emplace(*index, CompletionCandidate{evidence.completion, evidence.identity});
    }
    for (auto& [index, candidate] : offered) draft.candidates.push_back(std::move(candidate));
    return draft;
}

std::vector<LocalTransferCompletion> unchangedCompletions(const std::vector<CompletionCandidate>& candidates) {
    std::vector<LocalTransferCompletion> completions;
    for (const auto& candidate : candidates) {
        // Reads the disk, so it belongs outside the queue's lock. A file whose identity cannot be
        // read is left out just like one that has changed.
        const auto now = FileIdentity::read(candidate.completion.path);
        if (now && *now == candidate.identity) completions.push_back(candidate.completion);
    }
    return completions;
}

}  // namespace tavro
