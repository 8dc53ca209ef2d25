/*
 * Holds a reviewed list of saved jobs and takes each row from ready to submitting and then to
 * accepted or rejected, or aside to unavailable. The begin methods reconcile the rows with the
 * caller's current jobs first and then mark the selected ready rows as submitting. Rows handed out
 * by beginNextSelected are settled by complete, those handed out by beginCopy or beginMove by
 * completeGroup. Until then selection is frozen and further begin calls return nothing.
 */
#include "core/planning/saved_download_batch.h"

#include <algorithm>

#include "core/planning/library_batch.h"
#include "core/util/text.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Case = SavedDownloadBatch::Row::State::Case;

bool isSaved(State state) { return state == State::waiting || state == State::scheduled; }

}  // namespace

std::optional<SavedDownloadBatch::Action> SavedDownloadBatch::actionNamed(std::string_view text) {
    if (text == "start") return Action::start;
    if (text == "cancel") return Action::cancel;
    if (text == "copyLinks") return Action::copyLinks;
    if (text == "moveFirst") return Action::moveFirst;
    if (text == "moveLast") return Action::moveLast;
    return std::nullopt;
}

std::optional<SavedDownloadBatch::Sort> SavedDownloadBatch::sortNamed(std::string_view text) {
    if (text == "savedOrder") return Sort::savedOrder;
    if (text == "titleAscending") return Sort::titleAscending;
    if (text == "titleDescending") return Sort::titleDescending;
    return std::nullopt;
}

std::string_view SavedDownloadBatch::rawValue(Action action) {
    switch (action) {
    case Action::start: return "start";
    case Action::cancel: return "cancel";
    case Action::copyLinks: return "copyLinks";
    case Action::moveFirst: return "moveFirst";
    case Action::moveLast: return "moveLast";
    }
    return "start";
}

SavedDownloadBatch::SavedDownloadBatch(const std::vector<JobSummary>& jobs, Action action) : action_(action) {
    const auto taken = takeReviewedJobs(jobs, [](const JobSummary& job) { return isSaved(job.state); }, maximumJobs);
    // The saved order and the rows come from one pass, so both start in queue order; beginMove
    // later rebuilds that order with the same isSaved filter.
    for (const auto* job : taken) {
        expectedOrder_.push_back(job->jobId);
        rows_.push_back(Row{reviewCopy(*job), false, Row::State{}});
    }
    // Finds rows the action cannot take, such as one without a link under copyLinks. It also
    // counts ids over the whole list, where takeReviewedJobs compared the saved jobs only.
    reconcile(jobs);
}

JobSummary SavedDownloadBatch::reviewCopy(const JobSummary& job) {
    JobSummary copy = job.redacted();
    // Reconcile sends the current job through here too, so a preset held only by the capture is
    // filled in on both sides and does not look like a change.
    if (!copy.speedPreset && job.capture) copy.speedPreset = job.capture->speedPreset;
    return copy;
}

bool SavedDownloadBatch::matches(const JobSummary& a, const JobSummary& b) {
    // Revisions 7 and 8 differ even when all else is equal; 7 against none is decided by the other
    // fields, with the revision cleared on copies.
    if (a.desktopRevision && b.desktopRevision) return a == b;
    JobSummary left = a;
    JobSummary right = b;
    left.desktopRevision.reset();
    right.desktopRevision.reset();
    return left == right;
}

void SavedDownloadBatch::reconcile(const std::vector<JobSummary>& jobs) {
    for (auto& row : rows_) {
        // Rows in flight or settled are left alone, so an accepted start is not turned into "no
        // longer saved" once its job leaves the list.
        if (!row.state.is(Case::ready)) continue;
        const JobSummary* current = nullptr;
        std::size_t count = 0;
        for (const auto& job : jobs) {
            if (job.jobId != row.id()) continue;
            ++count;
            current = &job;
        }
        std::optional<std::string_view> message;
        // The count is tested first because `current` is null when no job has the id. The first
        // reason that applies gives the message, so a changed job is reported as changed even if
        // its link is missing too.
        if (count != 1 || !isSaved(current->state))
            message = SavedDownloadBatchMessages::noLongerSaved;
        else if (!matches(reviewCopy(*current), row.job))
            message = SavedDownloadBatchMessages::changed;
        else if (action_ == Action::copyLinks && !LibraryBatch::copyableLink(row.job))
            message = SavedDownloadBatchMessages::noLink;
        else if (action_ == Action::start && row.job.waitingNeedsSourceRefresh.value_or(false))
            message = SavedDownloadBatchMessages::needsRefresh;
        if (!message) continue;
        row.state = Row::State::unavailable(std::string(*message));
        // Deselecting here keeps the rule that only ready rows are selected.
        row.selected = false;
    }
}

std::vector<SavedDownloadBatch::Row> SavedDownloadBatch::visibleRows(std::string_view query, Sort sort) const {
    // A query of blanks trims to nothing and shows every row.
    const std::string trimmed = text::trimmed(query);
    std::vector<Row> visible;
    for (const auto& row : rows_) {
        if (trimmed.empty() || text::containsCaseInsensitive(row.title(), trimmed) ||
            text::containsCaseInsensitive(row.job.webpageURL().value_or(""), trimmed))
            visible.push_back(row);
    }
    // The rows are already stored in saved order, so only the title orders need sorting, and that
    // is done on the copies.
    if (sort != Sort::savedOrder) {
        sortByTitle(visible, sort == Sort::titleAscending,
                    [](const Row& row) -> const std::string& { return row.title(); });
    }
    return visible;
}

bool SavedDownloadBatch::anySubmitting() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.state.is(Case::submitting); });
}

void SavedDownloadBatch::setSelected(bool selected, std::string_view jobId) {
    if (anySubmitting()) return;
    for (auto& row : rows_) {
        if (row.id() != jobId) continue;
        if (row.state.is(Case::ready)) row.selected = selected;
        return;
    }
}

// Without `among` every ready row is set; with an empty list none is. A caller can pass the ids of
// the visible rows to leave filtered-out ones as they were.
void SavedDownloadBatch::setAllSelected(bool selected, const std::optional<std::vector<std::string>>& among) {
    if (anySubmitting()) return;
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready)) continue;
        if (among && std::find(among->begin(), among->end(), row.id()) == among->end()) continue;
        row.selected = selected;
    }
}

void SavedDownloadBatch::setAction(Action action, const std::vector<JobSummary>& jobs) {
    if (hasAttempted() || action == action_) return;
    action_ = action;
    for (auto& row : rows_) {
        // Every row must be ready again before reconcile, which skips all others. A row blocked
        // for lack of a link can then be cancelled, while a row whose job changed is still
        // compared with its first review copy and blocked again.
        row.state = Row::State{};
        row.selected = false;
    }
    reconcile(jobs);
}

std::optional<SavedDownloadBatch::Row> SavedDownloadBatch::beginNextSelected(const std::vector<JobSummary>& jobs) {
    if (action_ != Action::start && action_ != Action::cancel) return std::nullopt;
    if (anySubmitting()) return std::nullopt;
    // Runs before each hand-out, so a job that changed while the previous row was in flight is
    // dropped here.
    reconcile(jobs);
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready) || !row.selected) continue;
        row.state = Row::State::of(Case::submitting);
        row.selected = false;
        // The returned copy already carries the submitting state; the caller reports its outcome
        // through complete.
        return row;
    }
    return std::nullopt;
}

void SavedDownloadBatch::complete(std::string_view jobId, const std::optional<std::string>& error) {
    for (auto& row : rows_) {
        if (row.id() != jobId) continue;
        // Only a row in flight is settled, so a repeated or late report cannot overwrite an
        // earlier outcome.
        if (row.state.is(Case::submitting))
            row.state = error ? Row::State::rejected(*error) : Row::State::of(Case::accepted);
        return;
    }
}

// Marks all selected ready rows as submitting in one go. Callers reconcile first, since nothing is
// checked against the current jobs here.
std::vector<std::string> SavedDownloadBatch::takeGroup() {
    std::vector<std::string> ids;
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready) || !row.selected) continue;
        row.state = Row::State::of(Case::submitting);
        row.selected = false;
        ids.push_back(row.id());
    }
    return ids;
}

std::vector<std::string> SavedDownloadBatch::beginCopy(const std::vector<JobSummary>& jobs) {
    if (action_ != Action::copyLinks || anySubmitting()) return {};
    reconcile(jobs);
    const std::vector<std::string> group = takeGroup();
    std::vector<std::string> links;
    for (const auto& row : rows_) {
        if (std::find(group.begin(), group.end(), row.id()) == group.end()) continue;
        const auto link = LibraryBatch::copyableLink(row.job);
        // Two selected rows with one link give a single entry, so the result can be shorter than
        // the group; both rows are still in flight and completeGroup settles both.
        if (link && std::find(links.begin(), links.end(), *link) == links.end()) links.push_back(*link);
    }
    return links;
}

std::vector<std::string> SavedDownloadBatch::beginMove(const std::vector<JobSummary>& jobs) {
    if ((action_ != Action::moveFirst && action_ != Action::moveLast) || anySubmitting()) return {};
    reconcile(jobs);
    // Every saved job counts, selected or not. With A, B, C reviewed, a current order of B, A, C
    // refuses the move, and so does a newly saved D.
    std::vector<std::string> order;
    for (const auto& job : jobs)
        if (isSaved(job.state)) order.push_back(job.jobId);
    if (order == expectedOrder_) return takeGroup();
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready)) continue;
        row.state = Row::State::unavailable(std::string(SavedDownloadBatchMessages::orderChanged));
        row.selected = false;
    }
    return {};
}

void SavedDownloadBatch::completeGroup(const std::optional<std::string>& error) {
    // Rows of start and cancel are settled one by one through complete. The action cannot have
    // changed since the group was taken, because setAction stops once a row was attempted.
    if (action_ != Action::copyLinks && action_ != Action::moveFirst && action_ != Action::moveLast) return;
    for (auto& row : rows_) {
        if (!row.state.is(Case::submitting)) continue;
        row.state = error ? Row::State::rejected(*error) : Row::State::of(Case::accepted);
    }
}

std::size_t SavedDownloadBatch::selectedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.selected && row.canSelect(); }));
}

std::size_t SavedDownloadBatch::acceptedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.state.is(Case::accepted); }));
}

// Unavailable rows do not count, as they were never handed out; the action can still be changed
// after they appear.
bool SavedDownloadBatch::hasAttempted() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) {
        return row.state.is(Case::submitting) || row.state.is(Case::accepted) || row.state.is(Case::rejected);
    });
}

}  // namespace tavro
