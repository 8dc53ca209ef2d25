/*
 * Judges, views and hands out the rows of one bulk action over finished and failed jobs.
 * Construction copies the eligible jobs and reconciles them at once, so rows that cannot take the
 * action start out unavailable. From there two call sequences exist: beginCopy then completeCopy
 * for links, and beginNextSelected then complete, repeated until no row comes back, for the other
 * two actions. Both begin calls reconcile with the job list they are given before handing anything
 * out. Row state ties the methods together: ready becomes submitting, then accepted or rejected,
 * and any of these last three freezes the action and the view.
 */
#include "core/planning/library_batch.h"

#include <algorithm>

#include "core/util/crypto.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Case = LibraryBatch::Row::State::Case;

bool isLibrary(State state) { return state == State::done || state == State::error; }

}  // namespace

std::optional<LibraryBatch::Action> LibraryBatch::actionNamed(std::string_view text) {
    if (text == "copyLinks") return Action::copyLinks;
    if (text == "saveRetries") return Action::saveRetries;
    if (text == "removeHistory") return Action::removeHistory;
    return std::nullopt;
}

std::optional<LibraryBatch::Filter> LibraryBatch::filterNamed(std::string_view text) {
    if (text == "all") return Filter::all;
    if (text == "saved") return Filter::saved;
    if (text == "needsAttention") return Filter::needsAttention;
    return std::nullopt;
}

std::optional<LibraryBatch::Sort> LibraryBatch::sortNamed(std::string_view text) {
    if (text == "reviewOrder") return Sort::reviewOrder;
    if (text == "titleAscending") return Sort::titleAscending;
    if (text == "titleDescending") return Sort::titleDescending;
    return std::nullopt;
}

std::string_view LibraryBatch::rawValue(Action action) {
    switch (action) {
    case Action::copyLinks: return "copyLinks";
    case Action::saveRetries: return "saveRetries";
    case Action::removeHistory: return "removeHistory";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new action lacks a name here.
    return "copyLinks";
}

LibraryBatch::LibraryBatch(const std::vector<JobSummary>& jobs, Action action) : action_(action) {
    const auto taken = takeReviewedJobs(jobs, [](const JobSummary& job) { return isLibrary(job.state); }, maximumJobs);
    // The retry id is drawn once per row and survives every later setAction and reconcile, so a
    // row keeps the same one for its whole life in the batch.
    for (const auto* job : taken) rows_.push_back(Row{reviewCopy(*job), makeUuid(), false, Row::State{}});
    // This pass already counts ids over the whole list, admitted or not: a finished job that
    // shares its id with a running one is marked changed here.
    reconcile(jobs);
}

JobSummary LibraryBatch::reviewCopy(const JobSummary& job) {
    JobSummary copy = job.redacted();
    if (!copy.speedPreset && job.capture) copy.speedPreset = job.capture->speedPreset;
    // unavailability compares two such copies, so without this reset a new desktop revision alone
    // would mark the row as changed.
    copy.desktopRevision.reset();
    return copy;
}

std::optional<std::string> LibraryBatch::copyableLink(const JobSummary& job) {
    const std::optional<std::string> link = job.webpageURL();
    if (!link) return std::nullopt;
    // This runs on the raw link before parsing, because the text returned at the end is this one
    // and not a form rebuilt from the parsed parts.
    for (const char32_t c : text::scalars(*link))
        if (text::isControlOrFormat(c)) return std::nullopt;
    const auto url = Url::parse(*link);
    if (!url) return std::nullopt;
    const std::string scheme = url->lowercasedScheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    if (url->user || url->password) return std::nullopt;
    return link;
}

// Gives the reason the row cannot take the current action, or nothing when it can. The identity
// check comes first, so a changed job reports that rather than a problem specific to the action.
std::optional<std::string> LibraryBatch::unavailability(const JobSummary& reviewed,
                                                        const std::vector<JobSummary>& jobs) const {
    const JobSummary* current = nullptr;
    std::size_t count = 0;
    for (const auto& job : jobs) {
        if (job.jobId != reviewed.jobId) continue;
        ++count;
        current = &job;
    }
    // The count must be tested first: with no match `current` is still null, and the short circuit
    // keeps it from being dereferenced. With two matches it would point to the later one, which is
    // why a doubled id is refused instead of compared.
    if (count != 1 || reviewCopy(*current) != reviewed) return std::string(LibraryBatchMessages::changed);
    switch (action_) {
    case Action::copyLinks:
        if (!copyableLink(reviewed)) return std::string(LibraryBatchMessages::noLink);
        break;
    case Action::saveRetries:
        if (!reviewed.needsRetry()) return std::string(LibraryBatchMessages::alreadySaved);
        // A capture that carries another job's id counts as missing details.
        if (!reviewed.capture || reviewed.capture->jobId != reviewed.jobId)
            return std::string(LibraryBatchMessages::detailsMissing);
        // An absent refresh flag counts as false, so such a row passes.
        if (reviewed.capture->source.credentialRefreshRequired.value_or(false) &&
            !reviewed.capture->source.hasTransferCredentials())
            return std::string(LibraryBatchMessages::needsRefresh);
        break;
    case Action::removeHistory: break;
    }
    return std::nullopt;
}

void LibraryBatch::reconcile(const std::vector<JobSummary>& jobs) {
    for (auto& row : rows_) {
        // Rows in flight or answered keep their outcome even when the action itself changed the
        // job, as when a removed item is no longer in `jobs`.
        if (!row.state.is(Case::ready)) continue;
        if (auto message = unavailability(row.job, jobs)) {
            row.state = Row::State::unavailable(std::move(*message));
            row.selected = false;
        }
    }
}

bool LibraryBatch::isVisible(const Row& row) const {
    // The query is stored as given and trimmed here, so one made of blanks matches every row. An
    // absent link or path is searched as empty text.
    const std::string query = text::trimmed(query_);
    if (!query.empty()) {
        const bool found = text::containsCaseInsensitive(row.job.title, query) ||
                           text::containsCaseInsensitive(row.job.webpageURL().value_or(""), query) ||
                           text::containsCaseInsensitive(row.job.path.value_or(""), query);
        if (!found) return false;
    }
    switch (filter_) {
    case Filter::all: return true;
    case Filter::needsAttention: return row.job.needsRetry();
    case Filter::saved: return !row.job.needsRetry();
    }
    return true;
}

std::vector<LibraryBatch::Row> LibraryBatch::visibleRows() const {
    std::vector<Row> visible;
    for (const auto& row : rows_)
        if (isVisible(row)) visible.push_back(row);
    // Only the copies are sorted. rows_ stays in review order, and beginCopy and beginNextSelected
    // follow that order whatever the view shows.
    if (sort_ != Sort::reviewOrder) {
        sortByTitle(visible, sort_ == Sort::titleAscending,
                    [](const Row& row) -> const std::string& { return row.job.title; });
    }
    return visible;
}

void LibraryBatch::setView(std::optional<std::string> query, std::optional<Filter> filter, std::optional<Sort> sort) {
    if (hasAttempted()) return;
    std::string nextQuery = query ? std::move(*query) : query_;
    const Filter nextFilter = filter.value_or(filter_);
    const Sort nextSort = sort.value_or(sort_);
    // Repeating the current view keeps the selection. The untrimmed queries are compared, so going
    // from "abc" to "abc " is a change and clears it, although the same rows match.
    if (nextQuery == query_ && nextFilter == filter_ && nextSort == sort_) return;
    query_ = std::move(nextQuery);
    filter_ = nextFilter;
    sort_ = nextSort;
    for (auto& row : rows_)
        if (row.state.is(Case::ready)) row.selected = false;
}

bool LibraryBatch::anySubmitting() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.state.is(Case::submitting); });
}

void LibraryBatch::setSelected(bool selected, std::string_view jobId) {
    if (anySubmitting()) return;
    for (auto& row : rows_) {
        if (row.id() != jobId) continue;
        if (!row.state.is(Case::ready)) return;
        // The visibility test applies to selecting only, so a hidden row can still be deselected.
        if (selected && !isVisible(row)) return;
        row.selected = selected;
        return;
    }
}

void LibraryBatch::setAllSelected(bool selected, const std::optional<std::vector<std::string>>& among) {
    if (anySubmitting()) return;
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready)) continue;
        // A list that is present but empty reaches no row, while an absent one reaches all.
        if (among && std::find(among->begin(), among->end(), row.id()) == among->end()) continue;
        if (!selected) {
            row.selected = false;
        } else if (isVisible(row)) {
            row.selected = true;
        }
    }
}

void LibraryBatch::setAction(Action action, const std::vector<JobSummary>& jobs) {
    if (hasAttempted() || action == action_) return;
    action_ = action;
    for (auto& row : rows_) {
        // reconcile skips rows that are not ready, so the state must be reset first. Otherwise a
        // row without a link, unavailable for copyLinks, would stay so under removeHistory.
        row.state = Row::State{};
        row.selected = false;
    }
    reconcile(jobs);
}

std::vector<std::string> LibraryBatch::beginCopy(const std::vector<JobSummary>& jobs) {
    if (action_ != Action::copyLinks || anySubmitting()) return {};
    reconcile(jobs);
    std::vector<std::string> links;
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready) || !row.selected) continue;
        const auto link = copyableLink(row.job);
        if (!link) continue;
        // Rows that share a link all go in flight, but the link is returned once: three selected
        // rows, two with the same link, give two links and three submitting rows. An empty result
        // means no row went in flight.
        if (std::find(links.begin(), links.end(), *link) == links.end()) links.push_back(*link);
        row.state = Row::State::of(Case::submitting);
        row.selected = false;
    }
    return links;
}

void LibraryBatch::completeCopy(const std::optional<std::string>& error) {
    if (action_ != Action::copyLinks) return;
    // The links are copied as one group, so a single outcome settles every submitting row.
    for (auto& row : rows_) {
        if (!row.state.is(Case::submitting)) continue;
        row.state = error ? Row::State::rejected(*error) : Row::State::of(Case::accepted);
    }
}

std::optional<LibraryBatch::Row> LibraryBatch::beginNextSelected(const std::vector<JobSummary>& jobs) {
    if (action_ == Action::copyLinks || anySubmitting()) return std::nullopt;
    // Each call judges the remaining rows afresh, so a row whose job changed while the previous
    // one was in flight is deselected and passed over.
    reconcile(jobs);
    for (auto& row : rows_) {
        if (!row.state.is(Case::ready) || !row.selected) continue;
        row.state = Row::State::of(Case::submitting);
        row.selected = false;
        // The copy is taken after the state change, so the caller receives the row as submitting
        // and deselected, along with its retry id.
        return row;
    }
    return std::nullopt;
}

void LibraryBatch::complete(std::string_view jobId, const std::optional<std::string>& error) {
    if (action_ == Action::copyLinks) return;
    for (auto& row : rows_) {
        if (row.id() != jobId) continue;
        // A second answer for the same row finds it accepted or rejected and changes nothing.
        if (row.state.is(Case::submitting))
            row.state = error ? Row::State::rejected(*error) : Row::State::of(Case::accepted);
        return;
    }
}

std::size_t LibraryBatch::selectedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.selected && row.canSelect(); }));
}

std::size_t LibraryBatch::acceptedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.state.is(Case::accepted); }));
}

// Unavailable rows do not count, since nothing was handed out for them. Once true this stays true,
// because setAction, which resets states, refuses to run after an attempt.
bool LibraryBatch::hasAttempted() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) {
        return row.state.is(Case::submitting) || row.state.is(Case::accepted) || row.state.is(Case::rejected);
    });
}

}  // namespace tavro
