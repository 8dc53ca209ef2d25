#pragma once
// The review of one bulk pause, resume or cancel over the admitted
// downloads (queued, running and paused rows): built from a job list and
// the queue's download-control revision, it lets its holder pick an action
// and rows, checks every row against the current job list again before
// anything is applied, and hands the chosen ids over as one group, once.
//
// A plain value: it never changes the queue and every operation changes only
// the copy it is called on. A row keeps a review copy of its job (redacted,
// without progress), so progress never marks a row changed and the batch
// never holds credentials.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"
#include "core/planning/reviewed_rows.h"

namespace tavro {

class DownloadControlBatch {
public:
    static constexpr std::size_t maximumJobs = 32;

    enum class Action { pause, resume, cancel };
    // The three values as their exact names; anything else is no action.
    static std::optional<Action> actionNamed(std::string_view text);
    static std::string_view rawValue(Action action);

    // Thrown by construction only; clients word the cases themselves.
    using ValidationError = ReviewedRowsError;

    struct Row {
        JobSummary job;  // the review copy
        bool selected = false;
        // Why the row cannot take the current action; absent when it can.
        std::optional<std::string> unavailable;
        bool canSelect() const { return !unavailable; }
        bool operator==(const Row&) const = default;
    };

    // Throws ValidationError: no admitted row, more than 32 of them, or two
    // with the same job id (checked in that order).
    DownloadControlBatch(const std::vector<JobSummary>& jobs, std::string revision);

    const std::vector<Row>& rows() const { return rows_; }
    Action action() const { return action_; }
    bool hasAttempted() const { return hasAttempted_; }
    const std::string& revision() const { return revision_; }

    // A new action clears the selection and judges every row afresh.
    void setAction(Action action, const std::vector<JobSummary>& jobs);
    void setSelected(bool selected, std::string_view jobId);
    void setAllSelected(bool selected);
    // The selected rows that can still take the action, in row order; a
    // non-empty group closes the batch for good.
    std::vector<std::string> begin(const std::vector<JobSummary>& jobs);
    // Marks rows whose job changed, went or doubled in `jobs`.
    void reconcile(const std::vector<JobSummary>& jobs);
    std::size_t selectedCount() const;

    // The row as a batch keeps it: redacted, progress cleared, the capture's
    // speed preset when the row has none.
    static JobSummary reviewCopy(const JobSummary& job);
    // Equal in every field; the desktop revision counts only when both carry one.
    static bool matches(const JobSummary& a, const JobSummary& b);
    static std::optional<std::string> refusal(const JobSummary& job, Action action);

private:
    std::vector<Row> rows_;
    Action action_ = Action::pause;
    bool hasAttempted_ = false;
    std::string revision_;
};

}  // namespace tavro
