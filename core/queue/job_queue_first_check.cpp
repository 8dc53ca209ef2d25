// The first check of a finished media file: its duration probed by ffprobe
// on a thread of the queue's own, the result written onto the row only
// while the ledger still accepts the check's token and the row still names
// the checked file. Plain files are checked by size when they finish and
// never come here.
//
// This is the one way a finished download reaches the file check; the
// queue's verification of existing files (rechecks, imports) builds on the
// same pair of operations.

#include "core/media/output_checks.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/util/redaction.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;
using Verdict = FileCheck::Verdict;

inline constexpr double firstCheckProbeSeconds = 10;

}  // namespace

// The ledger's token ties the check to this row and path; without a path or a token no check
// starts. The caller holds the lock, so the worker's result cannot be applied before the check is
// registered.
void JobQueue::beginFileCheck(Locked& state, const JobSummary& row, const std::string& completionId) {
    if (!row.path) return;
    const auto token = state->attempts.verify(row.jobId, *row.path);
    if (!token) return;
    // An earlier check of the same row is told to stop before its entry is replaced. Should it
    // finish all the same, applyFileCheck finds another token in the entry and drops the result.
    if (const auto earlier = state->fileChecks.find(row.jobId); earlier != state->fileChecks.end())
        earlier->second.stop.request_stop();
    FileVerificationWork work;
    work.token = *token;
    // Copied before the work moves into the map. Copies of a stop source share one state, so a
    // stop requested through the map entry reaches the worker.
    const std::stop_source stop = work.stop;
    state->fileChecks.insert_or_assign(row.jobId, std::move(work));

    // A row of category file is inspected without the probe and with a minimum of 1 byte; other
    // rows use the queue's probe and its minimum.
    const bool isFile = row.category == JobCategory::file;
    const std::optional<fs::path> probe = isFile ? std::nullopt : state->probeURL;
    const std::int64_t minimumBytes = isFile ? 1 : state->minimumBytes;
    // The worker holds the queue only weakly: a slow probe does not keep it alive, and a result
    // that comes after its end is dropped.
    spawnWorker([weak = weak_from_this(), token = *token, probe, minimumBytes, isFile, completionId,
                 stop](std::stop_token queueGone) mutable {
        // The inspection watches a single token, so the queue's own stop is passed on to it. If
        // that stop was already requested, the callback runs at once.
        const std::stop_callback forward(queueGone, [&stop] { stop.request_stop(); });
        const FileCheck check =
            Completeness::inspect(token.path, probe, minimumBytes, firstCheckProbeSeconds, stop.get_token());
        if (const auto alive = weak.lock()) alive->applyFileCheck(token, check, isFile, completionId);
    });
}

void JobQueue::applyFileCheck(const JobVerificationToken& token, const FileCheck& check, bool isFile,
                              const std::string& completionId) {
    const std::string& jobId = token.attempt.jobID;
    // Decides whether the result may still be written. The pointer it returns leads into the rows
    // and must be fetched again after the lock was released.
    const auto counts = [&](Locked& state) -> const JobSummary* {
        const auto entry = state->fileChecks.find(jobId);
        if (entry == state->fileChecks.end() || !(entry->second.token == token)) return nullptr;
        if (!state->attempts.accepts(token)) return nullptr;
        const JobSummary* row = state->rows.find(jobId);
        if (!row || row->state != State::done || row->path != token.path) return nullptr;
        return row;
    };

    auto state = lock();
    const JobSummary* row = counts(state);
    if (!row) {
        // Only this check's own entry is removed; a newer check has another token and keeps its
        // entry.
        if (const auto entry = state->fileChecks.find(jobId);
            entry != state->fileChecks.end() && entry->second.token == token)
            state->fileChecks.erase(entry);
        return;
    }
    const bool good = check.verdict == Verdict::verified || check.verdict == Verdict::saved;
    std::optional<std::string> message;
    // A subtitle warning also decides what follows: with a message set, the archive record below
    // is skipped.
    if (good && row->capture && row->capture->output)
        message = subtitleWarning(*row->capture->output, token.path);
    if (good && !message && row->capture && state->persistURL) {
        const fs::path archive = MediaArchive::besideJobsFile(*state->persistURL).url;
        // The file's parent folder is passed only if the row names a destination, a category or a
        // queue.
        const CaptureJob capture = archiveCapture(
            *row->capture, row->destination || row->categoryId || row->queueId
                               ? std::optional<fs::path>(fs::path(token.path).parent_path())
                               : std::nullopt);
        // Hashing the file may take a while: with the lock released, and
        // applied only when the check still counts afterwards.
        const bool recorded = state.unlocked([&] {
            // A failed record becomes a message on the row and not a failed check: the file still
            // counts as verified.
            try {
                MediaArchive{archive}.record(capture, token.path);
                return true;
            } catch (const std::exception& error) {
                log(LogLevel::warn, "archive.recordFailed", redaction::redact(error.what()), std::nullopt, jobId);
                return false;
            }
        });
        if (!recorded) message = std::string(QueueMessages::mediaArchiveFailed);
        row = counts(state);
        if (!row) return;
    }
    // With the entry gone, a second call with the same token fails in counts, so a result is
    // written once.
    state->fileChecks.erase(jobId);
    state->attempts.consume(token);

    // The index is used without a test because counts has just found the row under this lock.
    const auto index = state->rows.indexOf(jobId);
    state->rows.modify(*index, [&](JobSummary& changed) {
        changed.fileBytes = check.bytes;
        changed.durationSeconds = check.durationSeconds;
        switch (check.verdict) {
            case Verdict::verified:
            case Verdict::saved:
                changed.verified = true;
                changed.message = message;
                // A good file without a message no longer needs its capture. With a warning the
                // capture stays, but its page address and source are kept only in redacted form.
                if (!message) {
                    changed.capture.reset();
                } else if (changed.capture) {
                    changed.capture->pageUrl = Source::redactedURL(changed.capture->pageUrl);
                    changed.capture->source = changed.capture->source.redacted();
                }
                break;
            case Verdict::invalid:
                changed.verified = false;
                changed.message = check.reason;
                break;
            case Verdict::inconclusive:
                // The field has three states: true for a good file, false for an invalid one, and
                // unset when the check could not decide.
                changed.verified.reset();
                changed.message = check.reason;
                break;
        }
    });
    if (check.identity) {
        CompletionEvidence evidence;
        evidence.completion.id = completionId;
        evidence.completion.jobId = jobId;
        evidence.completion.path = token.path;
        evidence.completion.title = state->rows.items()[*index].title;
        // An inconclusive check can still allow playing if the file is complete; an invalid one
        // cannot, complete or not.
        evidence.completion.canPlay = check.complete && check.verdict != Verdict::invalid;
        evidence.identity = *check.identity;
        state->fileCompletions.insert_or_assign(jobId, std::move(evidence));
    }
    (void)isFile;
    writePersistence(state);
    notifyChange(state, false);
}

}  // namespace tavro
