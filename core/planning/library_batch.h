#pragma once
// The review of one bulk action over library items (finished and failed
// rows): copy their links, save a retry of each for later, or remove them
// from the history. Built from a job list, it keeps a review copy of each
// row and the id a retry copy of it would get, lets its holder search,
// filter, sort and select, checks every row against the current job list
// again before anything is handed out, and records what became of each.
//
// A plain value: it never changes the queue, and every operation changes
// only the copy it is called on. Only ready rows are ever selected; at most
// one row is in flight; once a row was attempted the action and the view
// stay as they are. Operations whose arguments do not fit (an id no row
// has, a row in the wrong state, a row in flight) leave the batch unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"
#include "core/planning/reviewed_rows.h"

namespace tavro {

class LibraryBatch {
public:
    static constexpr std::size_t maximumJobs = 100;

    enum class Action { copyLinks, saveRetries, removeHistory };
    enum class Filter { all, saved, needsAttention };
    enum class Sort { reviewOrder, titleAscending, titleDescending };
    // The exact, case-sensitive names; anything else is none.
    static std::optional<Action> actionNamed(std::string_view text);
    static std::optional<Filter> filterNamed(std::string_view text);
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

        JobSummary job;          // the review copy
        std::string retryJobId;  // the id of this row's retry copy
        bool selected = false;
        State state;

        const std::string& id() const { return job.jobId; }
        bool canSelect() const { return state.is(State::Case::ready); }
        bool operator==(const Row&) const = default;
    };

    // Throws ValidationError: no finished row, more than 100, or two with
    // one job id (checked in that order).
    LibraryBatch(const std::vector<JobSummary>& jobs, Action action);

    const std::vector<Row>& rows() const { return rows_; }
    Action action() const { return action_; }
    const std::string& query() const { return query_; }
    Filter filter() const { return filter_; }
    Sort sort() const { return sort_; }

    std::vector<Row> visibleRows() const;
    // An absent argument keeps the current value; a real change clears the
    // whole selection. Fixed once a row was attempted.
    void setView(std::optional<std::string> query, std::optional<Filter> filter, std::optional<Sort> sort);
    // Selecting reaches visible rows only; deselecting reaches every row.
    void setSelected(bool selected, std::string_view jobId);
    void setAllSelected(bool selected, const std::optional<std::vector<std::string>>& among = std::nullopt);
    // A new action clears the selection and judges every row afresh.
    void setAction(Action action, const std::vector<JobSummary>& jobs);
    // Marks ready rows whose job changed, went, doubled or cannot take the
    // action; a row once unavailable stays so until the action changes.
    void reconcile(const std::vector<JobSummary>& jobs);

    // copyLinks: the distinct links of the selected rows, which are now in
    // flight together.
    std::vector<std::string> beginCopy(const std::vector<JobSummary>& jobs);
    void completeCopy(const std::optional<std::string>& error);
    // saveRetries and removeHistory: the next selected row, now in flight.
    std::optional<Row> beginNextSelected(const std::vector<JobSummary>& jobs);
    void complete(std::string_view jobId, const std::optional<std::string>& error);

    std::size_t selectedCount() const;
    std::size_t acceptedCount() const;
    bool hasAttempted() const;

    // The link of a row that may be copied: its page link, else its source
    // link, when that one is a plain http or https link with a host and no
    // user information or control characters.
    static std::optional<std::string> copyableLink(const JobSummary& job);
    // The row as a library review keeps it: redacted, the capture's speed
    // preset when the row has none, no desktop revision.
    static JobSummary reviewCopy(const JobSummary& job);

private:
    bool anySubmitting() const;
    bool isVisible(const Row& row) const;
    std::optional<std::string> unavailability(const JobSummary& reviewed, const std::vector<JobSummary>& jobs) const;

    std::vector<Row> rows_;
    Action action_;
    std::string query_;
    Filter filter_ = Filter::all;
    Sort sort_ = Sort::reviewOrder;
};

namespace LibraryBatchMessages {
inline constexpr std::string_view changed = "This item changed. Open a new Library review before acting on it.";
inline constexpr std::string_view noLink = "No available HTTP or HTTPS link to copy.";
inline constexpr std::string_view alreadySaved =
    "Already saved successfully. Only items needing attention can be saved for retry.";
inline constexpr std::string_view detailsMissing =
    "Saved download details are missing. Copy its link or capture a fresh one.";
inline constexpr std::string_view needsRefresh = "Link needs refreshing. Capture a fresh link in the browser.";
}  // namespace LibraryBatchMessages

}  // namespace tavro
