// Bulk reviews of the local protocol: a client first asks for a review of
// one action over the saved, admitted or finished rows, shows it, then asks
// for the action on the rows the user chose. The review is consumed by its
// first apply, and each chosen row is judged again by the review's batch
// against the rows as they are then: a row that moved, changed or went since
// is not applied, a group action runs only while the queue's revision or the
// saved order is the one reviewed, and a row-by-row action stops at the
// first refusal and reports the rows after it as not applied.

#include <memory>
#include <set>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/protocol/message_codec.h"
#include "core/queue/job_listings.h"
#include "core/queue/job_queue.h"
#include "core/queue/pending_job_review.h"
#include "core/queue/scheduled_start_time.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Replies = std::vector<OutboundMessage>;

// A refusal concerns the request and no single row, so a fixed id stands where a job's id would
// be.
Replies errorReply(std::string_view code, std::string_view message) {
    return {OutboundMessage{
        OutboundMessage::Error{std::string(JobReviewMessages::jobId), std::string(code), std::string(message)}}};
}

// The host's zone as it is now, so a changed system setting shows at once.
std::string currentTimeZone() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return "UTC";
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

// Also true for a row that is not scheduled now but carries the mark of an earlier schedule; a
// missing mark counts as no.
bool onceScheduled(const JobSummary& job) {
    return job.state == State::scheduled || job.hadScheduledStart.value_or(false);
}

JobReviewSnapshot::Row snapshotRow(const JobSummary& job, bool canSelect, std::string reason) {
    return JobReviewSnapshot::Row{job.jobId, job.title, LibraryBatch::copyableLink(job).value_or(""),
                                  std::move(reason), job.needsRetry(), canSelect};
}

// Serves the saved and the library batch, whose row states share the case name. Rows of the
// controls batch keep their reason in a field of their own.
template <typename Row>
std::string readyOrUnavailable(const Row& row) {
    using Case = typename Row::State::Case;
    if (row.state.is(Case::unavailable)) return row.state.message;
    return std::string(JobReviewMessages::ready);
}

JobReviewOutcome::Row outcomeRow(const std::string& jobId, const std::optional<EngineError>& error) {
    if (!error) return {jobId, true, std::string(JobReviewMessages::accepted)};
    return {jobId, false, error->message()};
}

std::optional<std::string> failureText(const std::optional<EngineError>& error) {
    if (!error) return std::nullopt;
    return error->message();
}

// One id outside the batch fails the whole selection: applyJobReview then runs nothing and reports
// each chosen row as not applied.
template <typename Batch>
bool allInBatch(const Batch& batch, const std::vector<std::string>& chosen) {
    std::set<std::string> ids;
    for (const auto& row : batch.rows()) ids.insert(row.job.jobId);
    for (const auto& id : chosen)
        if (!ids.contains(id)) return false;
    return true;
}

// Order is ignored, so a batch may hand the chosen ids back in an order other than the client's.
bool sameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

}  // namespace

// Builds the batch for the scope, turns its rows into the reply and keeps the batch under the
// reply's id for applyJobReview. `acceptsScheduledRows` matters to the saved scope alone, `jobIds`
// to the library scope alone.
Replies JobQueue::createJobReview(const std::string& scope, const std::string& action, bool acceptsScheduledRows,
                                  const std::optional<std::vector<std::string>>& jobIds) {
    const auto unavailable = [] { return errorReply("unavailable", JobReviewMessages::unavailable); };
    auto state = lock();
    const std::vector<JobSummary> current = listRows(listingPicture(*state), false);

    std::optional<PendingJobReview> review;
    std::vector<JobReviewSnapshot::Row> rows;
    try {
        if (scope == "saved") {
            const auto chosen = SavedDownloadBatch::actionNamed(action);
            if (!chosen) return unavailable();
            const bool oneByOne =
                *chosen == SavedDownloadBatch::Action::start || *chosen == SavedDownloadBatch::Action::cancel;
            std::vector<JobSummary> candidates;
            // For start and cancel, a client that does not accept scheduled rows gets none that
            // are or were scheduled. The other actions still take in the whole list.
            for (const auto& row : current)
                if (acceptsScheduledRows || !oneByOne || !onceScheduled(row)) candidates.push_back(row);
            SavedDownloadBatch batch(candidates, *chosen);
            const std::string zone = currentTimeZone();
            for (const auto& row : batch.rows()) {
                std::string reason = readyOrUnavailable(row);
                // The start time replaces the reason of a selectable row only, so an unavailable
                // one keeps saying why.
                if (row.canSelect() && row.job.scheduledStartAt)
                    reason = std::string(JobReviewMessages::scheduledPrefix) +
                             ScheduledStartTime::label(*row.job.scheduledStartAt, zone);
                rows.push_back(snapshotRow(row.job, row.canSelect(), std::move(reason)));
            }
            review = std::move(batch);
        } else if (scope == "controls") {
            const auto chosen = DownloadControlBatch::actionNamed(action);
            if (!chosen) return unavailable();
            // Rows and revision are taken under the same lock, so the revision kept in the batch
            // belongs to the rows shown.
            DownloadControlBatch batch(listRows(listingPicture(*state), true), state->downloadControlRevision);
            batch.setAction(*chosen, current);
            for (const auto& row : batch.rows())
                rows.push_back(snapshotRow(row.job, row.canSelect(),
                                           row.unavailable.value_or(std::string(JobReviewMessages::ready))));
            review = std::move(batch);
        } else if (scope == "library") {
            const auto chosen = LibraryBatch::actionNamed(action);
            if (!chosen) return unavailable();
            std::vector<JobSummary> candidates;
            for (const auto& row : current) {
                // The limit counts rows that passed both filters below, in list order. Rows beyond
                // it are left out of the review without a refusal.
                if (candidates.size() == JobReviewLimits::maxLibraryRows) break;
                if (row.state != State::done && row.state != State::error) continue;
                if (jobIds && std::find(jobIds->begin(), jobIds->end(), row.jobId) == jobIds->end()) continue;
                candidates.push_back(row);
            }
            LibraryBatch batch(candidates, *chosen);
            for (const auto& row : batch.rows())
                rows.push_back(snapshotRow(row.job, row.canSelect(), readyOrUnavailable(row)));
            review = std::move(batch);
        } else {
            return unavailable();
        }
    } catch (const ReviewedRowsError&) {
        // The same refusal for all three batches: no row, too many, or two alike.
        return unavailable();
    }

    // The reply is encoded once to measure it before the review is stored, so one that is too
    // large, or exactly at the limit, leaves no review behind and pushes out no older one.
    OutboundMessage reply{OutboundMessage::JobReview{JobReviewSnapshot{makeUuid(), std::move(rows)}}};
    try {
        if (MessageCodec::encodeOutbound(reply).size() >= JobReviewLimits::maxEncodedBytes)
            return errorReply("tooLarge", JobReviewMessages::tooLarge);
    } catch (const std::exception&) {
        return errorReply("tooLarge", JobReviewMessages::tooLarge);
    }
    auto& pending = state->pendingJobReviews;
    // New reviews go to the end, so the first is the oldest. A client that applies the dropped one
    // later gets the stale answer.
    if (pending.size() >= JobReviewLimits::maxPending) pending.erase(pending.begin());
    // The id is read back from the reply, which has to happen before the reply is moved into the
    // result.
    pending.emplace_back(std::get<OutboundMessage::JobReview>(reply.value).snapshot.reviewId, std::move(*review));
    return {std::move(reply)};
}

// A group action is one call for all chosen rows; start, cancel and the library's changes go row
// by row and may end partly applied. Unless the whole request is refused with an error, the answer
// covers each chosen id.
Replies JobQueue::applyJobReview(const std::string& reviewId, const std::vector<std::string>& jobIds,
                                 bool acceptsScheduledRows) {
    std::optional<PendingJobReview> pending;
    {
        // Taken out before anything else is looked at: a review is
        // attempted once, whatever comes of it.
        auto state = lock();
        // The lock is held for this block alone, as calls further down, moveWaitingSelection among
        // them, take it themselves.
        auto& reviews = state->pendingJobReviews;
        const auto found = std::find_if(reviews.begin(), reviews.end(),
                                        [&](const auto& entry) { return entry.first == reviewId; });
        if (found == reviews.end()) return errorReply("staleReview", JobReviewMessages::staleReview);
        pending = std::move(found->second);
        reviews.erase(found);
    }
    const std::set<std::string> distinct(jobIds.begin(), jobIds.end());
    // A repeated id shows as a smaller set. The review is already gone here, so after a bad
    // selection the client has to ask for a new one.
    if (jobIds.empty() || jobIds.size() > JobReviewLimits::maxChosen || distinct.size() != jobIds.size())
        return errorReply("invalidSelection", JobReviewMessages::invalidSelection);

    JobReviewOutcome outcome;
    outcome.reviewId = reviewId;
    std::vector<JobSummary> jobs = list(false);
    // A group succeeds or fails as one, so its rows all get the same answer.
    const auto applyToGroup = [&](const std::vector<std::string>& group, const std::optional<EngineError>& error) {
        for (const auto& id : group) outcome.rows.push_back(outcomeRow(id, error));
    };

    if (auto* saved = std::get_if<SavedDownloadBatch>(&*pending)) {
        using Action = SavedDownloadBatch::Action;
        const Action action = saved->action();
        const bool oneByOne = action == Action::start || action == Action::cancel;
        // Checked before anything runs: a single chosen row that is or was scheduled turns down
        // the whole request. It is needed here as well, since the review may have been made with
        // scheduled rows accepted.
        if (!acceptsScheduledRows && oneByOne) {
            for (const auto& row : saved->rows())
                if (distinct.contains(row.id()) && onceScheduled(row.job))
                    return errorReply("scheduleUpdateRequired", JobReviewMessages::scheduleUpdateRequired);
        }
        if (allInBatch(*saved, jobIds)) {
            for (const auto& id : jobIds) saved->setSelected(true, id);
            if (action == Action::copyLinks) {
                outcome.links = saved->beginCopy(jobs);
                // Rows in the submitting case after beginCopy are reported as accepted; chosen
                // rows in another case are added at the end as not applied.
                for (const auto& row : saved->rows())
                    if (row.state.is(SavedDownloadBatch::Row::State::Case::submitting))
                        outcome.rows.push_back(outcomeRow(row.id(), std::nullopt));
            } else if (oneByOne) {
                while (true) {
                    // Read again for each row, because the action just run may have changed the
                    // list the batch judges the next row against.
                    jobs = list(false);
                    const auto next = saved->beginNextSelected(jobs);
                    if (!next) break;
                    std::optional<EngineError> error;
                    if (action == Action::cancel)
                        error = cancelWaiting(next->id(), next->job.scheduleId);
                    else if (next->job.scheduleId)
                        error = startScheduled(next->id(), *next->job.scheduleId);
                    else
                        error = startWaiting(next->id(), true);
                    // The batch is told the result before it is asked for the next row, and before
                    // the loop can end on an error.
                    saved->complete(next->id(), failureText(error));
                    outcome.rows.push_back(outcomeRow(next->id(), error));
                    // With a, b, c chosen and b refused, a is reported as accepted, b with its
                    // error text, and c is left to the last step. What was done to a stays done.
                    if (error) break;
                }
            } else {
                const std::vector<std::string> group = saved->beginMove(jobs);
                // The move runs for the full choice or not at all: with a, b, c chosen and only a,
                // b handed back by the batch, all three are reported as not applied.
                if (!group.empty() && sameSet(group, jobIds))
                    applyToGroup(group, moveWaitingSelection(group, action == Action::moveFirst,
                                                             saved->expectedOrder()));
            }
        }
    } else if (auto* controls = std::get_if<DownloadControlBatch>(&*pending)) {
        if (allInBatch(*controls, jobIds)) {
            for (const auto& id : jobIds) controls->setSelected(true, id);
            // The same rule as for moves: a group that differs from the choice is not run. The
            // batch itself goes along to controlDownloads, as it holds the action and the reviewed
            // revision.
            const std::vector<std::string> group = controls->begin(jobs);
            if (!group.empty() && sameSet(group, jobIds)) applyToGroup(group, controlDownloads(*controls, group));
        }
    } else if (auto* library = std::get_if<LibraryBatch>(&*pending)) {
        using Action = LibraryBatch::Action;
        if (allInBatch(*library, jobIds)) {
            for (const auto& id : jobIds) library->setSelected(true, id);
            if (library->action() == Action::copyLinks) {
                outcome.links = library->beginCopy(jobs);
                for (const auto& row : library->rows())
                    if (row.state.is(LibraryBatch::Row::State::Case::submitting))
                        outcome.rows.push_back(outcomeRow(row.id(), std::nullopt));
            } else {
                // The same steps as for saved rows: a fresh list, one row, its result, and a stop
                // at the first error.
                while (true) {
                    jobs = list(false);
                    const auto next = library->beginNextSelected(jobs);
                    if (!next) break;
                    // Both calls get the batch's whole row rather than its id alone; the retry's
                    // id is passed only when a retry is saved.
                    const std::optional<EngineError> error =
                        library->action() == Action::saveRetries
                            ? saveLibraryRetryForLater(next->job, next->retryJobId)
                            : removeLibraryHistory(next->job);
                    library->complete(next->id(), failureText(error));
                    outcome.rows.push_back(outcomeRow(next->id(), error));
                    if (error) break;
                }
            }
        }
    }

    // Chosen ids still without a row get one here, in the client's order. That covers a selection
    // with an id outside the batch, rows the batch passed over, a group that differed from the
    // choice and rows left after a stop.
    std::set<std::string> reported;
    for (const auto& row : outcome.rows) reported.insert(row.jobId);
    for (const auto& id : jobIds)
        if (!reported.contains(id))
            outcome.rows.push_back({id, false, std::string(JobReviewMessages::notApplied)});
    return {OutboundMessage{OutboundMessage::JobReviewResult{std::move(outcome)}}};
}

}  // namespace tavro
