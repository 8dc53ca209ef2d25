#pragma once
// The review of one bulk action over saved downloads (waiting and scheduled
// rows): start or cancel them one at a time, or copy their links or move
// them to the front or back of the saved list as one group. Built from a job
// list, it keeps a review copy of each held row and the saved order as the
// holder saw it, checks every row against the current job list again before
// anything is handed out, and records what became of each row.
//
// A plain value: it never changes the queue, and every operation changes
// only the copy it is called on. Only ready rows are ever selected; at most
// one row is in flight; once a row was attempted the action stays. A move
// is handed out only while the saved order is still the one reviewed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"
#include "core/planning/reviewed_rows.h"

namespace tavro {

class SavedDownloadBatch {
public:
    static constexpr std::size_t maximumJobs = 32;

    enum class Action { start, cancel, copyLinks, moveFirst, moveLast };
    enum class Sort { savedOrder, titleAscending, titleDescending };
    // The exact, case-sensitive names; anything else is none.
    static std::optional<Action> actionNamed(std::string_view text);
    static std::optional<Sort> sortNamed(std::string_view text);
    static std::string_view rawValue(Action action);

    // Thrown by construction only; holders word the cases themselves.
    using ValidationError = ReviewedRowsError;

    struct Row {
        struct State {
            enum class Case { rejected, unavailable, ready, submitting, accepted };
            Case kind = Case::ready;
            std::string message;  // rejected and unavailable only

            static State of(Case kind) { return {kind, {}}; }
            static State rejected(std::string message) { return {Case::rejected, std::move(message)}; }
            static State unavailable(std::string message) { return {Case::unavailable, std::move(message)}; }
            bool is(Case c) const { return kind == c; }
            bool operator==(const State&) const = default;
        };

        JobSummary job;  // the review copy
        bool selected = false;
        State state;

        const std::string& id() const { return job.jobId; }
        const std::string& title() const { return job.title; }
        bool canSelect() const { return state.is(State::Case::ready); }
        bool operator==(const Row&) const = default;
    };

    // Throws ValidationError: no held row, more than 32, or two with one job
    // id (checked in that order).
    SavedDownloadBatch(const std::vector<JobSummary>& jobs, Action action);

    const std::vector<Row>& rows() const { return rows_; }
    Action action() const { return action_; }
    // The saved order the holder saw; a move quotes it to the queue.
    const std::vector<std::string>& expectedOrder() const { return expectedOrder_; }

    std::vector<Row> visibleRows(std::string_view query, Sort sort) const;
    void setSelected(bool selected, std::string_view jobId);
    void setAllSelected(bool selected, const std::optional<std::vector<std::string>>& among = std::nullopt);
    // A new action clears the selection and judges every row afresh.
    void setAction(Action action, const std::vector<JobSummary>& jobs);
    // Marks ready rows whose job changed, went, doubled, left the saved list
    // or cannot take the action; a row once unavailable stays so until the
    // action changes.
    void reconcile(const std::vector<JobSummary>& jobs);

    // start and cancel: the next selected row, now in flight.
    std::optional<Row> beginNextSelected(const std::vector<JobSummary>& jobs);
    void complete(std::string_view jobId, const std::optional<std::string>& error);
    // copyLinks: the distinct links of the selected rows, now in flight.
    std::vector<std::string> beginCopy(const std::vector<JobSummary>& jobs);
    // moveFirst and moveLast: the selected ids, now in flight, while the
    // saved order is the reviewed one; otherwise nothing, and no row can
    // move any more.
    std::vector<std::string> beginMove(const std::vector<JobSummary>& jobs);
    void completeGroup(const std::optional<std::string>& error);

    std::size_t selectedCount() const;
    std::size_t acceptedCount() const;
    bool hasAttempted() const;

    // The row as a saved review keeps it: redacted, the capture's speed
    // preset when the row has none.
    static JobSummary reviewCopy(const JobSummary& job);
    // Equal in every field; the desktop revision counts only when both
    // carry one.
    static bool matches(const JobSummary& a, const JobSummary& b);

private:
    bool anySubmitting() const;
    std::vector<std::string> takeGroup();

    std::vector<Row> rows_;
    Action action_;
    std::vector<std::string> expectedOrder_;
};

namespace SavedDownloadBatchMessages {
inline constexpr std::string_view noLongerSaved =
    "No longer saved. Check Downloading or Library for its current state.";
inline constexpr std::string_view changed = "This item changed. Open a new saved-download review.";
inline constexpr std::string_view noLink = "No available HTTP or HTTPS link to copy.";
inline constexpr std::string_view needsRefresh =
    "Link needs refreshing. Cancel this item and paste a fresh link, or use the browser extension.";
inline constexpr std::string_view orderChanged = "Saved order changed. Open a new review before moving items.";
}  // namespace SavedDownloadBatchMessages

}  // namespace tavro
