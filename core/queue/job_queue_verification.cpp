// The job queue's file checks: looking finished rows up by link, the check
// of one finished row, the recheck pass over the library, and the import of
// media files that no row points at.
//
// Every inspection runs on the check runner (at most a few at once, each
// probe with its time-out) with the queue's lock released; its result
// re-enters the queue and changes the row only while the ledger still
// accepts the check's token and the row is still the finished row of the
// same path. A pass waits for its checks with the lock released, too.
//
// A download's own check starts before its row is finished: as soon as the
// engine has the media complete, beside the thumbnail made from it
// (early_file_check.h). The row's check takes that finding while the file
// still has the identity it was checked with.

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/media/output_checks.h"
#include "core/model/download_destination_rules.h"
#include "core/model/library_key.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;
using Verdict = FileCheck::Verdict;

// Adds exactly one to the summary for each call, so the counters add up to the number of files
// handled. A missing verdict means the check was refused or its result was dropped, and counts as
// stale.
void count(FileRecheckSummary& summary, std::optional<Verdict> verdict) {
    if (!verdict) {
        ++summary.stale;
        return;
    }
    switch (*verdict) {
        case Verdict::verified: ++summary.verified; break;
        case Verdict::saved: ++summary.saved; break;
        case Verdict::invalid: ++summary.invalid; break;
        case Verdict::inconclusive: ++summary.inconclusive; break;
    }
}

// The summary for a batch given up as a whole, either because the library was replaced or because
// the inspection never delivered. An `items` of 0 gives an empty summary.
FileRecheckSummary allStale(std::size_t items) {
    FileRecheckSummary summary;
    summary.stale = static_cast<std::int64_t>(items);
    return summary;
}

// Turns an empty reason into no message at all, so that a row's message is cleared instead of
// becoming empty text.
std::optional<std::string> reasonOf(const FileCheck& check) {
    if (check.reason.empty()) return std::nullopt;
    return check.reason;
}

}  // namespace

// --- Lookup

std::vector<JobSummary> JobQueue::lookup(const std::vector<std::string>& links) const {
    if (links.empty()) return {};
    std::set<std::string> wanted;
    // The links are reduced to library keys once, up front. The set then answers each row's keys
    // directly, however many links were asked for.
    for (const auto& link : links) wanted.insert(Completeness::libraryKey(link));
    // Keying every finished row takes a few microseconds a row, a large
    // part of a second for a large library: it is done on a picture of the
    // rows with the lock released, so downloads go on reporting progress.
    const JobRowList rows = monitor_.with([](QueueState& state) { return state.rows.list(); });
    std::vector<JobSummary> found;
    for (const auto& stored : rows) {
        // Both tests read the packed row, so only rows that pass are unpacked. A row whose check
        // gave no answer has no `verified` value, which does not equal false, so it can still be
        // found. Only a row found invalid is left out.
        if (stored->state() != State::done || stored->packed().verified() == false) continue;
        const JobSummary row = stored->summary();
        const auto keys = Completeness::keys(row);
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return wanted.contains(key); }))
            found.push_back(row.redacted());
    }
    return found;
}

// --- One check

std::optional<FileCheckTask> JobQueue::beginFileCheck(const JobSummary& job,
                                                      const std::optional<std::string>& completionId,
                                                      const std::optional<JobVerificationToken>& reserved) {
    auto state = lock();
    return beginFileCheck(state, job, completionId, reserved);
}

// Registers a check of the row under its job id and returns the future its verdict arrives in, or
// nothing when the row cannot be checked. The caller holds the lock, so the tests of the row, the
// token and the entry in `fileChecks` belong to one moment. `early` is a check begun during the
// download, and `endsDownload` has the publication forgotten once the result is applied.
std::optional<FileCheckTask> JobQueue::beginFileCheck(Locked& state, const JobSummary& job,
                                                      const std::optional<std::string>& completionId,
                                                      const std::optional<JobVerificationToken>& reserved,
                                                      std::shared_ptr<EarlyFileCheck> early, bool endsDownload) {
    if (!job.path) return std::nullopt;
    const std::string& jobId = job.jobId;
    const std::string& path = *job.path;
    // With two rows of the same id, a result could not be tied to one of them. This test also
    // guarantees that the lookup below finds a row.
    if (state->rows.indexesOf(jobId).size() != 1) return std::nullopt;
    const JobSummary current = *state->rows.find(jobId);
    // The caller's whole row must equal the stored one. A caller working from an older picture
    // gets no check, even when the id and path still match.
    if (current != job || current.state != State::done) return std::nullopt;
    // A reserved token may have been waiting in a pass for a long time, so its path and its
    // standing in the ledger are tested again here.
    if (reserved && (reserved->path != path || !state->attempts.accepts(*reserved))) return std::nullopt;

    // A running check of the same path is joined, not repeated. A reservation holding another
    // token cannot join, because the running check will report under its own token.
    const auto running = state->fileChecks.find(jobId);
    if (running != state->fileChecks.end() && running->second.token.path == path) {
        if (!reserved || *reserved == running->second.token) return running->second.task;
        return std::nullopt;
    }
    const std::optional<JobVerificationToken> token = reserved ? reserved : state->attempts.verify(jobId, path);
    if (!token) return std::nullopt;

    const bool plainFile = isPlainFileRow(job);
    // A plain file is never probed and has its own minimum size. The same choice decides below
    // whether a remembered or early finding may be used.
    const std::optional<fs::path> probe = plainFile ? std::nullopt : state->probeURL;
    const std::int64_t minimumBytes = plainFile ? FileCheckLimits::plainFileMinimumBytes : state->minimumBytes;
    // A remembered finding counts only for the same path and the same kind of row, since the two
    // kinds are inspected by different rules.
    std::optional<RememberedFileCheck> remembered;
    if (const auto last = state->checkedFiles.find(jobId);
        last != state->checkedFiles.end() && last->second.path == path && last->second.plainFile == plainFile)
        remembered = last->second;
    // The archive's hash is read by the check itself, away from the lock.
    const std::optional<CaptureJob> capture = state->persistURL ? job.capture : std::nullopt;

    // The inspection is copied when it is handed to the runner, and a promise cannot be copied, so
    // it is shared. If the last copy is destroyed without having run, the waiters get a broken
    // promise instead of waiting forever.
    auto promise = std::make_shared<std::promise<std::optional<Verdict>>>();
    FileVerificationWork work;
    work.token = *token;
    work.task = promise->get_future().share();
    // The stop token and, below, the task are taken out before `work` is moved into the map.
    const std::stop_token stop = work.stop.get_token();
    // A check of another path of the job is superseded: its result would be
    // dropped, so its probe stops now.
    if (running != state->fileChecks.end()) running->second.stop.request_stop();
    const FileCheckTask task = work.task;
    // This replaces the entry of a superseded check. When that check reports, `applyFileCheck`
    // finds a different token here and drops its result.
    state->fileChecks.insert_or_assign(jobId, std::move(work));

    // Runs later and without the lock, so it carries copies of everything it needs. It holds the
    // queue weakly: a waiting check does not keep the queue alive, and the clock and digest cache
    // are captured separately because the queue may be gone by then.
    const EarlyFileCheck::Follower inspection = [weak = weak_from_this(), token = *token, path, plainFile, probe,
                                                 minimumBytes, completionId, remembered, capture, stop,
                                                 clock = probeClock_, promise, digests = digestCache_,
                                                 endsDownload](const std::optional<FileCheck>& earlier) {
        // A check already made of this very file (remembered from before, or
        // begun while its download finished) holds while the file keeps its
        // identity.
        std::optional<FileCheck> found = stillHolds(remembered ? std::optional(remembered->check) : std::nullopt, path);
        // The order is the remembered finding, then the early one, and a new inspection only when
        // neither holds.
        if (!found) found = stillHolds(earlier, path);
        const FileCheck check = found ? std::move(*found)
                                      : Completeness::inspect(path, probe, minimumBytes,
                                                              FileCheckLimits::probeTimeoutSeconds, stop, *clock);

        ArchiveMeasurement measured;
        // This outcome only decides whether hashing is worthwhile. The unconverted `check` is what
        // goes to `applyFileCheck`, which makes its own conversion against the file as it is then.
        const FileCheck outcome = plainFile ? check : resultForMediaRow(check);
        const bool kept = outcome.verdict == Verdict::verified || outcome.verdict == Verdict::saved;
        const bool warned = capture && capture->output && subtitleWarning(*capture->output, path);
        // Hashing reads the file, so it is done only when the archive could be updated: the file
        // is kept, no subtitle warning stands in the way, and its identity is known for the
        // comparison after the hash.
        if (capture && kept && !warned && check.identity && !stop.stop_requested()) {
            try {
                measured.artifacts = MediaArchive::measure(*capture, path, digests.get());
                // Hashed while it changed: the check itself will say so.
                if (FileIdentity::read(path) != check.identity) measured.artifacts.reset();
            } catch (const std::exception&) {
                // The failure is carried along instead of thrown. The verdict on the file stays
                // valid, and `applyFileCheck` turns the flag into the row's message.
                measured.failed = true;
            }
        }

        std::optional<Verdict> verdict;
        // If the queue is gone the verdict stays empty, but the promise is still fulfilled and the
        // waiters go on.
        if (const auto queue = weak.lock()) {
            verdict = queue->applyFileCheck(token, check, plainFile, completionId, measured);
            if (verdict && endsDownload) queue->forgetPublication(token.attempt.jobID);
        }
        // Fulfilled last, so whoever wakes up finds the result already applied to the row.
        promise->set_value(verdict);
    };
    // A check begun early is followed on its own thread once it ends, so
    // waiting for it takes no second place on the runner.
    if (early && !plainFile && early->checksWith(probe, minimumBytes)) {
        // When the early check does not take the follower, the inspection goes to the runner with
        // whatever finding the early check has.
        if (!early->follow(inspection, stop)) {
            fileCheckRunner_->submit([inspection, found = early->finding()] { inspection(found); });
        }
    } else {
        fileCheckRunner_->submit([inspection] { inspection(std::nullopt); });
    }

    state.defer([this] { callOnChange(); });
    return task;
}

// Starts inspecting the media while its download is still active and leaves the check on the
// active entry, where it can later be handed to `beginFileCheck`. Nothing in the row changes here,
// and a refusal only means that no early finding exists.
void JobQueue::checkEarly(const JobAttemptToken& token, const CaptureJob& job, const fs::path& media,
                          std::stop_token attempt) {
    if (job.kind == MediaKind::file) return;
    std::shared_ptr<EarlyFileCheck> early;
    {
        auto state = lock();
        if (closing_ || !state->probeURL || !state->attempts.isCurrent(token)) return;
        const auto active = state->active.find(job.jobId);
        // The entry must belong to this very attempt. Otherwise a late call from an earlier
        // attempt would attach its check to the download that replaced it.
        if (active == state->active.end() || !(active->second.token == token)) return;
        // The probe and minimum size are fixed now. If the settings change before the row is
        // finished, `checksWith` fails in `beginFileCheck` and the file is inspected under the new
        // ones.
        early = std::make_shared<EarlyFileCheck>(state->probeURL, state->minimumBytes);
        active->second.earlyCheck = early;
    }
    // The attempt's own stop token is passed on, so stopping the download also stops this probe.
    fileCheckRunner_->submit([early, media, attempt = std::move(attempt), clock = probeClock_] {
        early->run(media, FileCheckLimits::probeTimeoutSeconds, attempt, *clock);
    });
}

// Turns a finding into the row's new state and returns the verdict, or nothing when the result no
// longer belongs to the row. The row is built as a copy and stored only at the end, because the
// archive step in the middle lets go of the lock and other threads may change the rows meanwhile.
std::optional<Verdict> JobQueue::applyFileCheck(const JobVerificationToken& token, const FileCheck& check,
                                                bool isFile, const std::optional<std::string>& completionId,
                                                const ArchiveMeasurement& measured) {
    auto state = lock();
    const std::string& jobId = token.attempt.jobID;
    const auto entry = state->fileChecks.find(jobId);
    // On a token mismatch the entry belongs to a newer check, so it must be left in place. Erasing
    // it first would drop that check's result as well.
    if (entry == state->fileChecks.end() || !(entry->second.token == token)) return std::nullopt;
    state->fileChecks.erase(entry);

    const auto index = state->rows.indexOf(jobId);
    const std::optional<JobSummary> found = index ? std::optional<JobSummary>(state->rows.at(*index)) : std::nullopt;
    // The running entry is already gone at this point, so listeners are told even though the row
    // stays as it was.
    if (!found || found->state != State::done || !found->path || *found->path != token.path ||
        !state->attempts.accepts(token)) {
        state.defer([this] { callOnChange(); });
        return std::nullopt;
    }
    state->attempts.consume(token);

    const fs::path url = token.path;
    FileCheck result = resultOnDisk(check, url);
    if (!isFile) result = resultForMediaRow(result);
    // A result that cannot be remembered also removes the older one. Otherwise the next check
    // could take up a finding that this one has overtaken.
    if (isRememberable(result)) {
        state->checkedFiles.insert_or_assign(jobId, RememberedFileCheck{token.path, isFile, result});
    } else {
        state->checkedFiles.erase(jobId);
    }

    // Kept to tell, after the archive step, whether the row was changed meanwhile, and at the end
    // whether there is anything to save.
    const JobSummary before = *found;
    JobSummary row = before;
    const Verdict verdict = result.verdict;
    const bool kept = verdict == Verdict::verified || verdict == Verdict::saved;
    // Three outcomes: verified and saved both set true, invalid sets false, and inconclusive
    // clears the value. A row that was true and is now inconclusive therefore ends with no value,
    // and `lookup` still offers it.
    if (kept) {
        row.verified = true;
    } else if (verdict == Verdict::invalid) {
        row.verified = false;
    } else {
        row.verified.reset();
    }
    row.fileBytes = result.bytes;
    row.durationSeconds = result.durationSeconds;

    // One message at most: the reason for a file not kept, else a subtitle warning, else a failed
    // archive update. With none of these, the row's earlier message is cleared. A subtitle warning
    // also skips the archive.
    std::optional<std::string> message;
    if (!kept) {
        message = reasonOf(result);
    } else if (row.capture) {
        if (row.capture->output) message = subtitleWarning(*row.capture->output, url);
        if (!message && state->persistURL) {
            std::optional<fs::path> folder;
            if (row.destination || row.queueId || row.categoryId) folder = url.parent_path();
            try {
                // Thrown into the handler below, so a failed measurement and a failed write end in
                // the same message. Neither changes the verdict.
                if (measured.failed) throw EngineError::http(std::string(FileCheckMessages::archiveNotUpdated));
                // Not measured by the check (it saw another capture): the
                // one read of the file happens here.
                const MediaArchive archive{MediaArchive::besideJobsFile(*state->persistURL).url, archiveCache_};
                const CaptureJob entry = archiveCapture(*row.capture, folder);
                // Measured and written with the lock released: hashing a
                // large file or rewriting a long archive holds up only this.
                state.unlocked([&] {
                    archiveRecords_.record(archive, entry,
                                           measured.artifacts ? *measured.artifacts
                                                              : MediaArchive::measure(entry, url, digestCache_.get()));
                });
            } catch (const std::exception&) {
                message = std::string(FileCheckMessages::archiveNotUpdated);
            }
        }
    }
    row.message = message;
    // The lock may have been released for the archive: the result counts
    // only for the row it was made for.
    const auto current = state->rows.indexOf(jobId);
    // The index is looked up again because rows may have been added or removed while the lock was
    // free. The whole row is compared, so any change to it in that time wins over this result.
    if (!current || state->rows.at(*current) != before) {
        state.defer([this] { callOnChange(); });
        return std::nullopt;
    }
    // A kept file without a message no longer needs its capture. With a message, such as a
    // subtitle warning, the capture stays in redacted form. For an invalid or inconclusive file it
    // stays untouched, credentials included.
    if (kept) {
        if (!message) {
            row.capture.reset();
        } else if (row.capture) {
            row.capture = row.capture->redacted();
        }
    }

    // Evidence from an earlier completion can only lose its `canPlay` here. It keeps it while the
    // file has the recorded identity and was not found invalid.
    if (const auto evidence = state->fileCompletions.find(jobId); evidence != state->fileCompletions.end()) {
        const bool unchanged =
            verdict != Verdict::invalid && result.identity && *result.identity == evidence->second.identity;
        if (!unchanged) evidence->second.completion.canPlay = false;
    }
    // New evidence is written only for a check that came with a completion id. The recheck pass
    // gives none, so it can withdraw evidence but not create it.
    if (completionId && result.identity) {
        CompletionEvidence evidence;
        evidence.completion = LocalTransferCompletion{*completionId, jobId, token.path, row.title,
                                                      verdict != Verdict::invalid && result.complete};
        evidence.identity = *result.identity;
        state->fileCompletions.insert_or_assign(jobId, std::move(evidence));
    }

    // An unchanged row is not written to the job file, so rechecking a library in which nothing
    // changed causes no saves.
    if (row == before) {
        state.defer([this] { callOnChange(); });
    } else {
        state->rows.modify(*current, [&](JobSummary& stored) { stored = row; });
        writePersistence(state);
        notifyChange(state, false);
    }
    return verdict;
}

// --- The recheck pass

std::vector<FileReviewReservation> JobQueue::reserveFileReviews(FileReviewOrigin origin) {
    // Takes all tokens under one lock, before the first check starts. A row the ledger later stops
    // accepting is then counted as stale, and a row it refuses now is left out.
    auto state = lock();
    // Remembered results of rows that left or moved are of no further use;
    // none are of use to a recheck the user asked for.
    std::erase_if(state->checkedFiles, [&](const auto& entry) {
        // Dropping everything makes a requested recheck inspect each file anew instead of reusing
        // findings from before.
        if (origin == FileReviewOrigin::requested) return true;
        const auto index = state->rows.indexOf(entry.first);
        return !index || state->rows.row(*index)->packed().path() != std::optional<std::string_view>(entry.second.path);
    });
    std::vector<FileReviewReservation> reservations;
    for (const auto& stored : state->rows.list()) {
        if (stored->state() != State::done || !stored->packed().path()) continue;
        const JobSummary row = stored->summary();
        const auto running = state->fileChecks.find(row.jobId);
        // The pass will wait for the check already running, so the file is not inspected twice.
        if (running != state->fileChecks.end() && running->second.token.path == *row.path) {
            reservations.push_back(FileReviewReservation{row, running->second.token, running->second.task});
            continue;
        }
        if (auto token = state->attempts.verify(row.jobId, *row.path))
            reservations.push_back(FileReviewReservation{row, *token, std::nullopt});
    }
    return reservations;
}

// Works through the reservations one at a time, starting a check only after the one before has
// ended. A pass over a large library therefore leaves the runner's other places to downloads. Each
// reservation ends up in exactly one counter.
FileRecheckSummary JobQueue::recheckExistingFiles(const std::vector<FileReviewReservation>& reservations,
                                                  const std::string& generation, std::stop_token token) {
    FileRecheckSummary summary;
    for (const auto& reservation : reservations) {
        std::optional<FileCheckTask> task;
        {
            auto state = lock();
            // Tested for each row, since the library can be replaced in the middle of a pass. The
            // loop goes on to the end so that the remaining rows are counted as stale.
            if (state->libraryGeneration != generation || token.stop_requested()) {
                ++summary.stale;
                continue;
            }
            if (reservation.joined) {
                task = reservation.joined;
            } else if (state->attempts.accepts(reservation.token)) {
                task = beginFileCheck(state, reservation.job, std::nullopt, reservation.token);
            }
        }
        if (!task) {
            ++summary.stale;
            continue;
        }
        // The lock's scope has ended here, and must have: the check takes the same lock in
        // `applyFileCheck` before it fulfils its promise.
        count(summary, awaitFileCheck(*task));
    }
    return summary;
}

void JobQueue::reverify() {
    // Read before the rows are reserved. If the library is replaced between the two calls, the
    // generations differ and the pass changes nothing.
    const std::string generation = libraryGeneration();
    auto reservations = reserveFileReviews();
    // Unlike a single check, the pass holds the queue strongly, so the queue lives until the pass
    // ends.
    fileCheckRunner_->startPass([self = shared_from_this(), reservations = std::move(reservations),
                                 generation](std::stop_token token) {
        self->recheckExistingFiles(reservations, generation, token);
    });
}

// --- Orphan import

std::vector<OrphanCandidate> JobQueue::orphanCandidates(const fs::path& folder, std::size_t limit) const {
    std::vector<std::string> paths;
    {
        auto state = lock();
        // Without a readable library no file would be known, and every media file in the folder
        // would look like an orphan.
        if (state->snapshotReadFailed) throw EngineError::http(std::string(QueueMessages::libraryUnreadable));
        for (const auto& row : state->rows.list())
            if (const auto path = row->packed().path()) paths.emplace_back(*path);
    }
    // Folders are resolved and listed with the lock released: a slow or
    // huge folder holds up this scan only.
    CanonicalPaths canonical;
    std::set<std::string> known;
    // Rows may spell a path differently from the scan, so the canonical forms are compared.
    for (const auto& path : paths) known.insert(canonical.of(path));
    return scanOrphans(folder, known, limit, clock_->now());
}

// Inspects the candidates in one runner job, then adds rows for those still unknown. The
// generation is tested before the inspection and again after it, since the lock is free in
// between. A cancelled token throws before any row is added.
FileRecheckSummary JobQueue::importOrphansChecked(const std::vector<OrphanCandidate>& candidates,
                                                  const std::string& generation, std::stop_token token) {
    std::optional<fs::path> probe;
    std::int64_t minimumBytes = 0;
    {
        auto state = lock();
        if (state->libraryGeneration != generation) return allStale(candidates.size());
        probe = state->probeURL;
        minimumBytes = state->minimumBytes;
    }

    std::vector<std::pair<OrphanCandidate, FileCheck>> pairs;
    if (!candidates.empty()) {
        auto promise = std::make_shared<std::promise<std::vector<std::pair<OrphanCandidate, FileCheck>>>>();
        auto inspected = promise->get_future();
        fileCheckRunner_->submit([candidates, probe, minimumBytes, token, clock = probeClock_, promise] {
            promise->set_value(
                inspectOrphans(candidates, probe, minimumBytes, FileCheckLimits::probeTimeoutSeconds, token, *clock));
        });
        try {
            // A broken promise means the runner dropped the job without running it, so no
            // candidate was inspected.
            pairs = inspected.get();
        } catch (const std::future_error&) {
            return allStale(candidates.size());
        }
    }

    auto state = lock();
    if (state->libraryGeneration != generation) return allStale(pairs.size());
    throwIfCancelled(token);

    // A working copy: the queue's own rows stay as they are until the new list has been saved.
    JobRowList rows = state->rows.list();
    std::set<std::string> usedIds;
    std::set<std::string> knownPaths;
    CanonicalPaths canonical;
    for (const auto& row : rows) {
        usedIds.emplace(row->jobId());
        if (const auto path = row->packed().path()) knownPaths.insert(canonical.of(std::string(*path)));
    }

    FileRecheckSummary summary;
    for (const auto& [candidate, result] : pairs) {
        const std::string path = canonical.of(candidate.file);
        // `rows` and `knownPaths` grow with each import, so both tests also cover this batch. With
        // room for two rows and three new files, the third is stale, and a path listed twice is
        // imported once.
        if (knownPaths.contains(path) || rows.size() >= OrphanImportLimits::maxLibraryRows) {
            ++summary.stale;
            continue;
        }
        // The file may have changed or vanished since its inspection. Without an identity there is
        // nothing to import.
        const FileCheck onDisk = Completeness::revalidated(result, candidate.file);
        if (!onDisk.identity) {
            ++summary.stale;
            continue;
        }
        std::string jobId = newOrphanJobId();
        while (usedIds.contains(jobId)) jobId = newOrphanJobId();
        JobSummary row = importedOrphanRow(jobId, candidate.file, onDisk);
        // `imported` is counted on top of the verdict. Three candidates, of which one is known,
        // one verified and one saved, give stale 1, verified 1, inconclusive 1 and imported 2.
        count(summary, onDisk.verdict == Verdict::saved ? Verdict::inconclusive : onDisk.verdict);
        ++summary.imported;
        usedIds.insert(jobId);
        knownPaths.insert(path);
        rows.push_back(row);
    }

    if (summary.imported > 0) {
        if (state->persistURL) {
            try {
                // Saved before the rows are taken over. If saving fails, the exception leaves the
                // library in memory as it was.
                persistWaitingRows(state, rows);
            } catch (const JobsFileSaveError&) {
                throw EngineError::http(std::string(OrphanImportMessages::notSaved));
            }
        }
        state->rows.assign(std::move(rows));
        notifyChange(state, false);
    }
    return summary;
}

void JobQueue::importOrphans() {
    const std::string generation = libraryGeneration();
    const fs::path folder = monitor_.with([](QueueState& state) { return state.outputDirectory; });
    std::vector<OrphanCandidate> candidates;
    try {
        // The scan runs on the calling thread and only the inspection moves to the pass. An
        // unreadable library leaves the list empty, and the pass then imports nothing.
        candidates = orphanCandidates(folder, std::numeric_limits<std::size_t>::max());
    } catch (const EngineError&) {
    }
    fileCheckRunner_->startPass([self = shared_from_this(), candidates = std::move(candidates),
                                 generation](std::stop_token token) {
        try {
            self->importOrphansChecked(candidates, generation, token);
        } catch (const std::exception&) {
        }
    });
}

// Rechecks the existing rows first, then looks for orphans in the output folder. If the second
// part fails or is cancelled, the counts of the first are still returned.
FileRecheckSummary JobQueue::recheckFiles(std::stop_token token) {
    const std::string generation = libraryGeneration();
    const FileRecheckSummary existing = recheckExistingFiles(reserveFileReviews(FileReviewOrigin::requested), generation, token);
    const auto [current, folder] = monitor_.with(
        [](QueueState& state) { return std::make_pair(state.libraryGeneration, state.outputDirectory); });
    // The folder belongs to the library now loaded, so after a replacement its files are left
    // alone.
    if (current != generation) return existing;
    std::vector<OrphanCandidate> candidates;
    try {
        candidates = orphanCandidates(folder, std::numeric_limits<std::size_t>::max());
    } catch (const EngineError&) {
    }
    try {
        return existing + importOrphansChecked(candidates, generation, token);
    } catch (const std::exception&) {
        return existing;
    }
}

FileRecheckSummary JobQueue::recheckFolder(const Url& folder, std::stop_token token) {
    if (monitor_.with([](QueueState& state) { return state.snapshotReadFailed; }))
        throw EngineError::http(std::string(QueueMessages::libraryUnreadable));
    const std::string host = folder.lowercasedHost();
    if (folder.lowercasedScheme() != "file" || (!host.empty() && host != "localhost"))
        throw EngineError::badManifest(std::string(OrphanImportMessages::notAFolderURL));
    std::string path = folder.decodedPath();
    // A folder URL ends in "/"; the folder is the path without it.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    validateFolder(path);

    const auto [generation, rows] = monitor_.with(
        [](QueueState& state) { return std::make_pair(state.libraryGeneration, state.rows.size()); });
    // Also protects the subtraction below, which is unsigned and would wrap to a huge limit if the
    // library held more rows than the maximum.
    if (rows >= OrphanImportLimits::maxLibraryRows)
        throw EngineError::http(std::string(OrphanImportMessages::libraryFull));
    // With room for 40 more rows, at most 40 candidates are scanned, or fewer if the folder limit
    // is lower. Rows added meanwhile are caught by the row limit in `importOrphansChecked`.
    const std::size_t limit =
        std::min(OrphanImportLimits::folderRecheckCandidates, OrphanImportLimits::maxLibraryRows - rows);
    return importOrphansChecked(orphanCandidates(path, limit), generation, token);
}

}  // namespace tavro
