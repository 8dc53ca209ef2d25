// The restore of the saved queue at start-up: the job file read back and
// repaired, the archive of earlier downloads seeded, missed schedules
// disarmed, the timer armed and a scheduling pass asked for.

#include <functional>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/model/library_key.h"
#include "core/model/media_archive.h"
#include "core/platform/leftover_sweep.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/runtime/task_group.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;

namespace ImportedFiles {
inline constexpr std::string_view idPrefix = "file:";
inline constexpr std::size_t maxIdBytes = 64;
}  // namespace ImportedFiles

// Imported files' ids must be unique and short; a duplicated or long one
// gets a fresh "file:" id. Other ids are never renamed. True when any was.
bool repairImportedIds(JobRowList& rows) {
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(rows.size());
    for (const auto& row : rows) ++counts[row->jobId()];
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> renamed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view id = rows[i]->jobId();
        if (!id.starts_with(ImportedFiles::idPrefix)) continue;
        if (counts[id] == 1 && id.size() <= ImportedFiles::maxIdBytes) continue;
        renamed.push_back(i);
    }
    if (renamed.empty()) return false;
    for (const auto& [id, count] : counts) taken.emplace(id);
    for (const std::size_t i : renamed) {
        JobSummary row = rows.at(i);
        std::string fresh;
        do {
            fresh = std::string(ImportedFiles::idPrefix) + text::lowercased(makeUuid());
        } while (taken.contains(fresh));
        taken.insert(fresh);
        row.jobId = std::move(fresh);
        rows.set(i, row);
    }
    return true;
}

// Files' folders as the archive names them (resolved through links), each
// resolved once: a library keeps thousands of files in a few folders, and
// each resolution is a handful of system calls.
class ResolvedFolders {
public:
    fs::path of(const fs::path& folder) {
        const auto found = resolved_.find(folder.native());
        if (found != resolved_.end()) return found->second;
        std::error_code error;
        fs::path resolved = fs::weakly_canonical(folder, error);
        if (error) resolved = folder.lexically_normal();
        return resolved_.emplace(folder.native(), std::move(resolved)).first->second;
    }

private:
    std::unordered_map<std::string, fs::path> resolved_;
};

// A verified, complete library row the archive should know, as the pair
// the archive takes (the capture pinned to the file's folder when the row
// named a placement).
std::optional<std::pair<CaptureJob, std::string>> archiveSeed(const JobSummary& row, ResolvedFolders& folders) {
    if (row.state != State::done || row.verified != true || row.needsSubtitleRetry()) return std::nullopt;
    if (!row.path || !fs::path(*row.path).is_absolute() || !row.capture) return std::nullopt;
    const CaptureJob& capture = *row.capture;
    if (capture.source.url.empty() || (capture.output && capture.output->subtitleLanguage)) return std::nullopt;
    if (capture.source.needsCredentialRefresh() &&
        !Completeness::isUniqueVideoKey(Completeness::libraryKey(capture.pageUrl)))
        return std::nullopt;
    std::optional<fs::path> folder;
    if (row.destination || row.queueId || row.categoryId) folder = folders.of(fs::path(*row.path).parent_path());
    return std::make_pair(archiveCapture(capture, folder), *row.path);
}

using ArchiveSeeds = std::vector<std::pair<std::string, std::string>>;

// The identities of the library's verified rows that the archive does not
// know yet, with their files, in the rows' order (a later row wins).
// Working one out takes microseconds, which a large library spreads over a
// few threads.
ArchiveSeeds unknownArchiveSeeds(const JobRowList& rows, const std::function<bool(std::string_view)>& known) {
    constexpr std::size_t rowsPerChunk = 2048;
    std::vector<ArchiveSeeds> parts((rows.size() + rowsPerChunk - 1) / rowsPerChunk);
    forEachChunk(rows.size(), rowsPerChunk, [&](std::size_t from, std::size_t to) {
        ArchiveSeeds& part = parts[from / rowsPerChunk];
        ResolvedFolders folders;
        ArchiveIdentities identities;
        for (std::size_t i = from; i < to; ++i) {
            const auto& stored = rows[i];
            const PackedJobSummary& packed = stored->packed();
            if (stored->state() != State::done || packed.verified() != true || !packed.hasCapture()) continue;
            auto seed = archiveSeed(stored->summary(), folders);
            if (!seed) continue;
            std::string identity = identities.of(seed->first);
            if (!known(identity)) part.emplace_back(std::move(identity), std::move(seed->second));
        }
    });
    ArchiveSeeds seeds;
    for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(seeds));
    return seeds;
}

}  // namespace

std::optional<EngineError> JobQueue::loadPersisted() {
    auto state = lock();
    if (!state->active.empty() || !state->pending.empty()) return std::nullopt;
    loadWorkspace(state);
    if (!store_) return std::nullopt;
    if (!readOnly_) preloadArchive(state);

    const auto unreadable = [] { return EngineError::http(std::string(QueueMessages::libraryUnreadable)); };
    JobRowList rows;
    // A damaged journal was set aside and the rows before the damage are
    // the library now: the queue runs on them, and the user hears what was
    // loaded and where the rest is kept.
    std::optional<EngineError> answer;
    try {
        auto loaded = store_->load();
        if (const auto aside = store_->journalSetAside()) {
            log(LogLevel::error, "queue.restore",
                "The library's journal was damaged and kept as " + aside->copy.filename().string() + ".",
                "journalDamaged");
            answer = EngineError::http(
                QueueMessages::journalSetAside(aside->copy.filename().string(), aside->changesAfterDamage));
        }
        if (!loaded) {
            state->snapshotReadFailed = false;
            return answer;
        }
        rows = std::move(*loaded);
    } catch (const std::exception& error) {
        // The file stays as it is for the user to restore; nothing is
        // written over it for the rest of the run.
        state->snapshotReadFailed = true;
        log(LogLevel::error, "queue.restore", error.what(), "libraryUnreadable");
        return unreadable();
    }
    state->snapshotReadFailed = false;

    if (repairImportedIds(rows) && !readOnly_) {
        try {
            persistWaitingRows(state, rows);
        } catch (const JobsFileSaveError&) {
            state->snapshotReadFailed = true;
            return unreadable();
        }
    }

    state->pending.clear();
    state->paused.clear();
    state->fileChecks.clear();
    state->fileCompletions.clear();
    state->blockedScheduledStarts.clear();
    state->scheduledStartWarnings.clear();
    state->attempts = JobAttemptLedger{};
    state->libraryGeneration = makeUuid();
    state->downloadControlRevision = makeUuid();
    if (state->scheduledStartTask != 0) scheduler_.cancel(state->scheduledStartTask);
    state->scheduledStartTask = 0;
    ++state->scheduledStartGeneration;
    const auto now = clock_->now();
    const std::int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

    bool changed = false;
    // A queue that only shows the library changes no file.
    const auto recordUse = readOnly_ ? PublicationRecords::Use::inspect : PublicationRecords::Use::complete;
    std::vector<std::pair<std::string, std::string>> missed;
    struct Recovered {
        CaptureJob job;
        fs::path folder;
        FoundPublication found;
    };
    std::vector<Recovered> recovered;
    // The folders the last run's downloads wrote to.
    std::set<fs::path> leftoverFolders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Finished rows, the bulk of a library, need nothing: only their
        // packed state and one flag are looked at.
        const JobRowPtr& stored = rows[i];
        const State storedState = stored->state();
        if (!isUnfinished(storedState) && !stored->packed().hasWaitingNeedsSourceRefresh()) continue;
        JobSummary row = stored->summary();
        if (storedState == State::queued || storedState == State::running || storedState == State::paused) {
            leftoverFolders.insert(row.admittedFolder ? fs::path(*row.admittedFolder)
                                                      : chosenFolder(state->workspaceDefinitions,
                                                                     state->outputDirectory, row.destination,
                                                                     row.categoryId));
        }
        row.waitingNeedsSourceRefresh.reset();
        // An id that is no safe name would get a new random scratch folder
        // on every run: such a row does not resume, and a saved one says why
        // it will not start.
        const bool unsafeId = !isSafeJobId(row.jobId);
        const auto fail = [&](std::string_view message) {
            row.state = State::error;
            row.message = std::string(message);
        };
        switch (row.state) {
            case State::queued:
            case State::running:
                changed = true;
                if (!row.capture) {
                    fail(QueueMessages::cancelled);
                } else if (row.capture->source.needsCredentialRefresh()) {
                    fail(QueueMessages::refreshInBrowser);
                } else if (unsafeId) {
                    fail(QueueMessages::unsafeJobId);
                } else if (auto found = publications_ ? publications_->published(row.jobId, recordUse)
                                                      : std::nullopt) {
                    // Published before the crash, or caught in the middle
                    // of it (the publication is finished now, before the
                    // sweep below could take its files for leftovers):
                    // settled from its files, never fetched again.
                    row.state = State::running;
                    row.message.reset();
                    const fs::path folder =
                        row.admittedFolder ? fs::path(*row.admittedFolder) : state->outputDirectory;
                    recovered.push_back({*row.capture, folder, std::move(*found)});
                } else {
                    row.state = State::queued;
                    row.message.reset();
                    state->pending.push_back(*row.capture);
                }
                break;
            case State::paused:
                if (!row.capture) {
                    fail(QueueMessages::cannotResume);
                } else if (row.capture->source.needsCredentialRefresh()) {
                    fail(QueueMessages::refreshInBrowser);
                    changed = true;
                } else if (unsafeId) {
                    fail(QueueMessages::unsafeJobId);
                    changed = true;
                } else {
                    state->paused.insert(row.jobId);
                }
                break;
            case State::scheduled:
            case State::waiting:
                if (row.state == State::scheduled) row.hadScheduledStart = true;
                if (row.scheduledStartAt && *row.scheduledStartAt <= nowSeconds && row.scheduleId)
                    missed.emplace_back(row.jobId, *row.scheduleId);
                if (!row.capture) {
                    row.message = std::string(QueueMessages::savedDetailsMissing);
                } else if (row.capture->source.needsCredentialRefresh()) {
                    row.message = std::string(QueueMessages::needsFreshSource);
                } else if (unsafeId) {
                    row.message = std::string(QueueMessages::unsafeJobId);
                }
                break;
            case State::done:
            case State::error:
                break;
        }
        if (!(row == stored->summary())) rows.set(i, row);
    }

    state->rows.reset(rows);
    // The reset made every row afresh (new revisions, same contents): the
    // store takes them as its own, or the first change would write the
    // whole library to the journal again.
    if (!changed) store_->adopt(state->rows.list());
    for (const auto& row : state->rows.list()) {
        const auto queueId = row->packed().queueId();
        const auto categoryId = row->packed().categoryId();
        if (!queueId && !categoryId) continue;
        JobSummary placement;
        if (queueId) placement.queueId = std::string(*queueId);
        if (categoryId) placement.categoryId = std::string(*categoryId);
        if (tavro::unresolvedWorkspace(state->workspaceDefinitions, placement)) {
            state->workspaceReadFailed = true;
            break;
        }
    }
    // Shown, not run: what a start would do from here on (settle missed
    // schedules, save the repairs, recover published files, arm the timer,
    // seed the archive, start downloads) is left to the next real start.
    if (readOnly_) return std::nullopt;
    for (const auto& [jobId, scheduleId] : missed) {
        const auto row = state->rows.find(jobId);
        if (!row || tavro::unresolvedWorkspace(state->workspaceDefinitions, *row)) continue;
        disarmScheduled(state, jobId, scheduleId, std::string(QueueMessages::scheduledTimeMissed));
    }
    if (changed && state->blockedScheduledStarts.empty()) writePersistence(state);
    if (publications_) {
        std::set<std::string> unsettled;
        for (const auto& capture : state->pending) unsettled.insert(capture.jobId);
        for (const auto& item : recovered) unsettled.insert(item.job.jobId);
        // A finished download that still has its record was cut short
        // before its end was on storage: the check its run was to give it
        // runs now, and its verdict lets the record go.
        for (const auto& jobId : publications_->recordedJobs()) {
            if (unsettled.contains(jobId)) continue;
            const auto row = state->rows.find(jobId);
            if (!row || row->state != State::done || row->verified.has_value() || !row->path) continue;
            if (isPlainFileRow(*row) || !state->probeURL) continue;
            if (beginFileCheck(state, *row, std::nullopt, std::nullopt, nullptr, true)) unsettled.insert(jobId);
        }
        publications_->removeAllBut(unsettled);
    }
    for (auto& item : recovered) recoverPublished(state, item.job, item.folder, std::move(item.found));
    // A kill of the last run (or a crash) may have left what its downloads
    // were making: held temporaries in the folders they wrote to and, in the
    // scratch root, folders of rows that are gone. The scratch root's are
    // put aside now, before a download can start, so that a row admitted
    // later never meets an old folder of its name; what takes time (the
    // removals, the listing of the user's folders) runs on a thread of the
    // queue. A temporary a download holds stays (held_temporary.h), so that
    // may overlap with the first downloads.
    // After a damaged journal the rows of its lost changes may come back
    // from the copy kept aside: their scratch folders stay for them.
    std::vector<fs::path> aside;
    if (!answer) {
        aside = LeftoverSweep::setAside(
            engine_.scratchRoot(), [&](std::string_view name) { return state->rows.indexOf(name).has_value(); });
    }
    leftoverFolders.insert(state->outputDirectory);
    for (const auto& category : state->workspaceDefinitions.categories)
        if (category.folder) leftoverFolders.insert(fs::path(*category.folder));
    leftoverFolders.erase(fs::path());
    spawnWorker([weak = weak_from_this(), aside = std::move(aside),
                 folders = std::move(leftoverFolders)](std::stop_token) {
        // Not stopped by the queue's closing: each folder is a listing and a
        // few removals, and a sweep cut short would leave the rest for the
        // next start.
        std::size_t removed = 0;
        for (const auto& path : aside) {
            std::error_code error;
            fs::remove_all(path, error);
            if (!error) ++removed;
        }
        for (const auto& folder : folders) removed += LeftoverSweep::sweepFolder(folder).size();
        if (removed == 0) return;
        if (const auto alive = weak.lock())
            alive->log(LogLevel::info, "queue.leftovers",
                       "Removed " + std::to_string(removed) + " temporary items an earlier run left behind.");
    });
    armScheduledStartTask(state);
    seedArchive(state, state->rows.list());
    requestKick(state);
    return answer;
}

void JobQueue::preloadArchive(Locked& state) {
    if (!state->persistURL) return;
    // The archive is read while the job file is: the seeding that follows
    // the load, and the first link admitted after it, find it read (or
    // wait for this read) instead of reading it after the job file.
    spawnWorker([archive = MediaArchive::besideJobsFile(*state->persistURL).url,
                 cache = archiveCache_](std::stop_token) {
        try {
            (void)MediaArchive{archive, cache}.knownIdentities();
        } catch (const std::exception&) {
            // The seeding meets the same error and tells of it.
        }
    });
}

void JobQueue::seedArchive(Locked& state, JobRowList rows) {
    if (!state->persistURL) return;
    const fs::path archive = MediaArchive::besideJobsFile(*state->persistURL).url;
    // The archive learns the library's verified rows before the load ends,
    // so the first link admitted after it finds the archive whole instead
    // of waiting for it: the archive was read while the job file was, and
    // after the first start with a library it already knows every row.
    // Whatever it lacks is written on a thread of the queue, as reading and
    // writing it can take seconds; everything else that reads or writes the
    // archive waits for that (archiveGate_), so nothing meets it half seeded.
    archiveGate_.acquire();
    ArchiveSeeds seeds;
    try {
        seeds = unknownArchiveSeeds(rows, MediaArchive{archive, archiveCache_}.knownIdentities());
    } catch (const std::exception&) {
        archiveGate_.release();
        log(LogLevel::warn, "history.restore", std::string(QueueMessages::archiveNotUpdated));
        return;
    }
    rows = {};
    if (seeds.empty()) {
        archiveGate_.release();
        return;
    }
    const bool started = spawnWorker([weak = weak_from_this(), seeds = std::move(seeds), archive,
                                      cache = archiveCache_, gate = &archiveGate_](std::stop_token) mutable {
        try {
            MediaArchive{archive, cache}.rememberVerifiedIdentities(seeds);
        } catch (const std::exception&) {
            if (const auto alive = weak.lock())
                alive->log(LogLevel::warn, "history.restore", std::string(QueueMessages::archiveNotUpdated));
        }
        gate->release();
    });
    if (!started) archiveGate_.release();
}

}  // namespace tavro
