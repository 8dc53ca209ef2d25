#include "core/queue/job_listings.h"

#include <cmath>

#include "core/queue/queue_messages.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

bool isRecorded(const std::optional<std::set<std::string>>& ids, const std::optional<std::string>& id) {
    return id && ids && ids->contains(*id);
}

// Steps after redaction: the revision, removed names read as none, and the
// sentence of a row whose workspace cannot be resolved.
JobSummary adjusted(const QueueState& state, const JobSummary& stored, JobSummary summary) {
    if (const std::string* revision = state.rows.revision(stored.jobId)) {
        summary.desktopRevision = *revision;
    } else {
        summary.desktopRevision.reset();
    }
    const auto& definitions = state.workspaceDefinitions;
    if (isRecorded(definitions.removedQueueIds, stored.queueId)) {
        summary.queueId.reset();
        if (summary.capture) summary.capture->queueId.reset();
    }
    if (isRecorded(definitions.removedCategoryIds, stored.categoryId)) {
        summary.categoryId.reset();
        if (summary.capture) summary.capture->categoryId.reset();
    }
    if (unresolvedWorkspace(definitions, stored)) summary.message = std::string(QueueMessages::unresolvedRow);
    return summary;
}

// desktopSummary of a current row, from its kept redacted copy.
JobSummary summaryAt(const QueueState& state, std::size_t index) {
    return adjusted(state, state.rows.items()[index], state.rowCache.redacted(state.rows, index));
}

void applyWarning(const QueueState& state, JobSummary& row) {
    if (const auto warning = state.scheduledStartWarnings.find(row.jobId);
        warning != state.scheduledStartWarnings.end()) {
        row.message = warning->second;
    }
}

void dropNonFiniteDuration(JobSummary& row) {
    if (row.durationSeconds && !std::isfinite(*row.durationSeconds)) row.durationSeconds.reset();
}

bool isFinished(JobSummary::State state) {
    return state == JobSummary::State::done || state == JobSummary::State::error;
}

}  // namespace

JobSummary desktopSummary(const QueueState& state, const JobSummary& row) {
    return adjusted(state, row, row.redacted());
}

std::vector<JobSummary> listRows(const QueueState& state, bool includeDesktopRevision) {
    const std::size_t count = state.rows.size();
    std::vector<JobSummary> listed;
    listed.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        JobSummary row = summaryAt(state, i);
        applyWarning(state, row);
        if (!row.speedPreset && row.capture) row.speedPreset = row.capture->speedPreset;
        if (!includeDesktopRevision) row.desktopRevision.reset();
        listed.push_back(std::move(row));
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
    const bool current = &rows == &state.rows.items();
    // Which rows travel follows from their states alone, so only those are
    // copied: the bridges ask for this list on every request, under the
    // queue's lock, and a long library would otherwise be copied whole.
    std::vector<std::size_t> unfinishedAt;
    std::vector<std::size_t> finishedAt;
    for (std::size_t i = 0; i < rows.size(); ++i) (isFinished(rows[i].state) ? finishedAt : unfinishedAt).push_back(i);
    const std::size_t skip =
        finishedAt.size() > QueueLimits::hostListFinishedCap ? finishedAt.size() - QueueLimits::hostListFinishedCap : 0;
    std::vector<std::size_t> kept = std::move(unfinishedAt);
    kept.insert(kept.end(), finishedAt.begin() + static_cast<std::ptrdiff_t>(skip), finishedAt.end());

    std::vector<JobSummary> compact;
    compact.reserve(kept.size());
    for (const std::size_t i : kept) {
        JobSummary row = current ? summaryAt(state, i) : desktopSummary(state, rows[i]);
        applyWarning(state, row);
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

std::shared_ptr<const std::vector<JobSummary>> hostList(const QueueState& state) {
    HostListMemo& memo = state.hostListMemo;
    const JobRows& rows = state.rows;
    bool current = memo.list && memo.versions.size() == rows.size() &&
                   memo.definitions == state.workspaceDefinitions && memo.warnings == state.scheduledStartWarnings;
    for (std::size_t i = 0; current && i < rows.size(); ++i) current = memo.versions[i] == rows.version(i);
    if (current) return memo.list;
    memo.versions.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) memo.versions[i] = rows.version(i);
    memo.definitions = state.workspaceDefinitions;
    memo.warnings = state.scheduledStartWarnings;
    memo.list = std::make_shared<const std::vector<JobSummary>>(compactForHost(state, rows.items()));
    return memo.list;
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
