#include "core/queue/job_listings.h"

#include <cmath>

#include "core/queue/queue_messages.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

bool isRecorded(const std::optional<std::set<std::string>>& ids, const std::optional<std::string>& id) {
    return id && ids && ids->contains(*id);
}

// The client row with the list's two substitutions.
JobSummary listedRow(const QueueState& state, const JobSummary& row) {
    JobSummary listed = desktopSummary(state, row);
    if (const auto warning = state.scheduledStartWarnings.find(row.jobId);
        warning != state.scheduledStartWarnings.end()) {
        listed.message = warning->second;
    }
    if (!listed.speedPreset && listed.capture) listed.speedPreset = listed.capture->speedPreset;
    return listed;
}

void dropNonFiniteDuration(JobSummary& row) {
    if (row.durationSeconds && !std::isfinite(*row.durationSeconds)) row.durationSeconds.reset();
}

bool isFinished(JobSummary::State state) {
    return state == JobSummary::State::done || state == JobSummary::State::error;
}

}  // namespace

JobSummary desktopSummary(const QueueState& state, const JobSummary& row) {
    JobSummary summary = row.redacted();
    if (const std::string* revision = state.rows.revision(row.jobId)) {
        summary.desktopRevision = *revision;
    } else {
        summary.desktopRevision.reset();
    }
    const auto& definitions = state.workspaceDefinitions;
    if (isRecorded(definitions.removedQueueIds, row.queueId)) {
        summary.queueId.reset();
        if (summary.capture) summary.capture->queueId.reset();
    }
    if (isRecorded(definitions.removedCategoryIds, row.categoryId)) {
        summary.categoryId.reset();
        if (summary.capture) summary.capture->categoryId.reset();
    }
    if (unresolvedWorkspace(definitions, row)) summary.message = std::string(QueueMessages::unresolvedRow);
    return summary;
}

std::vector<JobSummary> listRows(const QueueState& state, bool includeDesktopRevision) {
    const auto& items = state.rows.items();
    std::vector<JobSummary> listed;
    listed.reserve(items.size());
    for (const auto& row : items) {
        listed.push_back(listedRow(state, row));
        if (!includeDesktopRevision) listed.back().desktopRevision.reset();
    }
    return listed;
}

std::vector<OutboundMessage> listForDesktopIPC(const QueueState& state) {
    std::vector<JobSummary> rows = listRows(state, true);
    for (auto& row : rows) {
        row.capture.reset();
        dropNonFiniteDuration(row);
    }
    return {OutboundMessage{OutboundMessage::Jobs{std::move(rows)}}};
}

std::vector<JobSummary> compactForHost(const QueueState& state, const std::vector<JobSummary>& rows) {
    std::vector<JobSummary> unfinished;
    std::vector<JobSummary> finished;
    unfinished.reserve(rows.size());
    for (const auto& row : rows) {
        JobSummary compact = desktopSummary(state, row);
        if (const auto warning = state.scheduledStartWarnings.find(row.jobId);
            warning != state.scheduledStartWarnings.end()) {
            compact.message = warning->second;
        }
        if (compact.capture) {
            if (!compact.speedPreset) compact.speedPreset = compact.capture->speedPreset;
            compact.output = compact.capture->output;
        }
        compact.capture.reset();
        dropNonFiniteDuration(compact);
        (isFinished(compact.state) ? finished : unfinished).push_back(std::move(compact));
    }
    const std::size_t skip =
        finished.size() > QueueLimits::hostListFinishedCap ? finished.size() - QueueLimits::hostListFinishedCap : 0;
    unfinished.insert(unfinished.end(), std::make_move_iterator(finished.begin() + static_cast<std::ptrdiff_t>(skip)),
                      std::make_move_iterator(finished.end()));
    return unfinished;
}

SnapshotDraft draftLocalSnapshot(const QueueState& state) {
    SnapshotDraft draft;
    draft.snapshot.jobs = listRows(state, true);
    draft.snapshot.libraryGeneration = state.libraryGeneration;
    for (const auto& [jobId, work] : state.fileChecks) draft.snapshot.checkingJobIds.insert(jobId);
    draft.snapshot.workspace = workspaceView(state);

    std::set<std::string_view> offered;  // one completion per job, also when ids repeat
    for (const auto& row : state.rows.items()) {
        if (!isFinished(row.state) || !row.path || state.fileChecks.contains(row.jobId)) continue;
        if (!offered.insert(row.jobId).second) continue;
        const auto evidence = state.fileCompletions.find(row.jobId);
        if (evidence == state.fileCompletions.end() || evidence->second.completion.path != *row.path) continue;
        draft.candidates.push_back({evidence->second.completion, evidence->second.identity});
    }
    return draft;
}

std::vector<LocalTransferCompletion> unchangedCompletions(const std::vector<CompletionCandidate>& candidates) {
    std::vector<LocalTransferCompletion> completions;
    for (const auto& candidate : candidates) {
        const auto now = FileIdentity::read(candidate.completion.path);
        if (now && *now == candidate.identity) completions.push_back(candidate.completion);
    }
    return completions;
}

}  // namespace tavro
