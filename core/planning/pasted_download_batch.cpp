/*
 * Turns pasted text into numbered rows and takes the selected ones through submission one at a
 * time. The text is split and counted first, then each line is tried as a link and becomes ready,
 * duplicate or invalid. A caller loops over beginNextSelected and complete, and may put a rejected
 * row back in line with retryAfterCapacity. While a row is submitting, selection changes and
 * further handouts do nothing. Rows are neither reordered nor removed after construction, which is
 * what lets an id double as an index.
 */
#include "core/planning/pasted_download_batch.h"

#include <algorithm>
#include <unordered_set>

#include "core/model/capture_job.h"
#include "core/model/source.h"
#include "core/util/text.h"

namespace tavro {
namespace {

using State = PastedDownloadBatch::Row::State;

// The byte length of the newline character at `at`, or 0. Lead bytes never
// occur inside another character's sequence, so the multi-byte newlines are
// found by their bytes even beside invalid UTF-8.
std::size_t newlineAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // A carriage return and line feed count as two newlines. The empty piece between them is
    // dropped by the caller, so the pair needs no special case.
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;                                   // U+0085
    // starts_with is false when fewer bytes remain, so a sequence cut off at the end of the text
    // is treated as ordinary content.
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

// The trimmed nonempty lines, refusing before a line too many is kept.
std::vector<std::string> pastedLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    // The lambda reads `start` by reference, so it has to be called before `start` moves past the
    // newline.
    auto take = [&](std::size_t end) {
        std::string line = text::trimmed(text.substr(start, end - start));
        if (line.empty()) return;
        // Blank pieces have already returned, so they do not use up the limit. The hundredth
        // nonempty line is kept and the next one throws.
        if (lines.size() == PastedDownloadBatch::maximumLinks) {
            throw PastedDownloadBatch::ValidationError(PastedDownloadBatch::ValidationError::Case::tooManyLinks);
        }
        lines.push_back(std::move(line));
    };
    // For "a", CR, LF, LF, "b" the calls take "a", then two empty pieces, and the call after the
    // loop takes "b", which leaves two lines.
    while (at < text.size()) {
        if (const std::size_t length = newlineAt(text, at)) {
            take(at);
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    // The last line may have no newline after it. When the text does end in one, this piece is
    // empty and is dropped.
    take(text.size());
    if (lines.empty()) throw PastedDownloadBatch::ValidationError(PastedDownloadBatch::ValidationError::Case::empty);
    return lines;
}

// An absent kind equals none of the listed ones, so invalid lines show up under `all` only.
bool admits(PastedDownloadBatch::Filter filter, const std::optional<MediaKind>& kind) {
    using F = PastedDownloadBatch::Filter;
    switch (filter) {
        case F::all: return true;
        case F::media: return kind == MediaKind::progressive;
        case F::streams:
            return kind == MediaKind::hls || kind == MediaKind::dash || kind == MediaKind::smooth ||
                   kind == MediaKind::hds;
        case F::pages: return kind == MediaKind::page;
        case F::files: return kind == MediaKind::file;
    }
    return false;
}

}  // namespace

std::string PastedDownloadBatch::ValidationError::code() const {
    return kind_ == Case::empty ? "empty" : "tooManyLinks";
}

const char* PastedDownloadBatch::ValidationError::what() const noexcept {
    // The limit is written out in this text, so it has to change together with maximumLinks.
    return kind_ == Case::empty ? "pasted text holds no link" : "pasted text holds more than 100 links";
}

PastedDownloadBatch::PastedDownloadBatch(std::string_view text) {
    std::vector<std::string> lines = pastedLines(text);
    std::unordered_set<std::string> validLines;
    rows_.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Row row;
        // The id must equal the position in rows_, because row(id) indexes with it directly.
        row.id = i;
        // The line is moved out here, so the code below must read row.url and not lines[i].
        row.url = std::move(lines[i]);
        if (const auto job = CaptureJob::fromPastedURL(row.url)) {
            row.kind = job->kind;
            // insert reports true for the first occurrence only. Lines A, x, A with x invalid
            // become ready, invalid, duplicate. The comparison is by bytes, so two links that
            // differ only in letter case are both ready.
            const bool first = validLines.insert(row.url).second;
            row.state = State::of(first ? State::Case::ready : State::Case::duplicate);
            row.selected = first;
        } else {
            row.state = State::of(State::Case::invalid);
        }
        rows_.push_back(std::move(row));
    }
}

// The caller trims the query, so a loop over all rows does it once rather than for every row.
bool PastedDownloadBatch::isVisible(const Row& row, std::string_view trimmedQuery) const {
    if (!trimmedQuery.empty() && !text::containsCaseInsensitive(row.url, trimmedQuery)) return false;
    return admits(filter_, row.kind);
}

std::vector<PastedDownloadBatch::Row> PastedDownloadBatch::visibleRows() const {
    const std::string trimmedQuery = text::trimmed(query_);
    std::vector<Row> visible;
    for (const auto& row : rows_) {
        if (isVisible(row, trimmedQuery)) visible.push_back(row);
    }
    if (sort_ != Sort::pasteOrder) {
        const bool ascending = sort_ == Sort::linkAscending;
        std::stable_sort(visible.begin(), visible.end(), [ascending](const Row& a, const Row& b) {
            const int order = text::compareNumeric(a.url, b.url);
            // Descending tests for order > 0 instead of negating the ascending result. A negation
            // would be true for equal links, which breaks the ordering stable_sort requires and
            // the paste order among equals.
            return ascending ? order < 0 : order > 0;
        });
    }
    return visible;
}

void PastedDownloadBatch::setView(std::optional<std::string> query, std::optional<Filter> filter,
                                  std::optional<Sort> sort) {
    if (hasAttempted()) return;
    std::string newQuery = query ? std::move(*query) : query_;
    const Filter newFilter = filter.value_or(filter_);
    const Sort newSort = sort.value_or(sort_);
    if (newQuery == query_ && newFilter == filter_ && newSort == sort_) return;
    query_ = std::move(newQuery);
    filter_ = newFilter;
    sort_ = newSort;
    // Deselecting ignores visibility, so it does not matter that the new view is already in place.
    // The guard for a row in flight cannot stop this call, since hasAttempted has returned by
    // then.
    setAllSelected(false);
}

void PastedDownloadBatch::setAllSelected(bool selected, const std::optional<std::vector<std::size_t>>& ids) {
    if (anySubmitting()) return;
    const std::string trimmedQuery = text::trimmed(query_);
    for (auto& row : rows_) {
        if (!row.canSelect()) continue;
        // An empty list is not the same as none: it reaches no row.
        if (ids && std::find(ids->begin(), ids->end(), row.id) == ids->end()) continue;
        if (!selected) {
            row.selected = false;
        } else if (isVisible(row, trimmedQuery)) {
            row.selected = true;
        }
    }
}

void PastedDownloadBatch::setSelected(bool selected, std::size_t id) {
    if (anySubmitting()) return;
    Row* target = row(id);
    if (target == nullptr || !target->canSelect()) return;
    // Hidden rows may be deselected but not selected, as in setAllSelected.
    if (selected && !isVisible(*target, text::trimmed(query_))) return;
    target->selected = selected;
}

std::vector<std::string> PastedDownloadBatch::selectedRedactedLinks() const {
    std::vector<std::string> links;
    if (anySubmitting()) return links;
    const std::string trimmedQuery = text::trimmed(query_);
    for (const auto& row : rows_) {
        // Visibility is tested again because retryAfterCapacity can leave a hidden row selected.
        if (!row.canSelect() || !row.selected || !isVisible(row, trimmedQuery)) continue;
        std::string redacted = Source::redactedURL(row.url);
        // Repeats are judged after redaction: two rows whose links differ only in a part that
        // redaction removes yield one entry.
        if (redacted.empty() || std::find(links.begin(), links.end(), redacted) != links.end()) continue;
        links.push_back(std::move(redacted));
    }
    return links;
}

std::optional<PastedDownloadBatch::Row> PastedDownloadBatch::beginNextSelected() {
    if (anySubmitting()) return std::nullopt;
    // The view is not consulted, so a hidden row that retryAfterCapacity selected again is handed
    // out as well.
    for (auto& row : rows_) {
        if (row.canSelect() && row.selected) {
            row.state = State::of(State::Case::submitting);
            row.selected = false;
            return row;
        }
    }
    return std::nullopt;
}

void PastedDownloadBatch::complete(std::size_t id, const std::optional<std::string>& error) {
    Row* target = row(id);
    if (target == nullptr || !target->state.is(State::Case::submitting)) return;
    target->state = error ? State::rejected(*error) : State::of(State::Case::queued);
}

void PastedDownloadBatch::retryAfterCapacity(std::size_t id) {
    Row* target = row(id);
    if (target == nullptr || !target->state.is(State::Case::rejected)) return;
    // The new state drops the refusal text. Handouts follow paste order, so a retried row 2 goes
    // out before a selected row 5.
    target->state = State::of(State::Case::ready);
    target->selected = true;
}

std::size_t PastedDownloadBatch::selectedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.canSelect() && r.selected; }));
}

std::size_t PastedDownloadBatch::queuedCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.state.is(State::Case::queued); }));
}

// Invalid and duplicate are settled at construction and do not count as attempts.
bool PastedDownloadBatch::hasAttempted() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) {
        return r.state.is(State::Case::submitting) || r.state.is(State::Case::queued) ||
               r.state.is(State::Case::rejected);
    });
}

bool PastedDownloadBatch::anySubmitting() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.state.is(State::Case::submitting); });
}

PastedDownloadBatch::Row* PastedDownloadBatch::row(std::size_t id) {
    // Ids are positions.
    return id < rows_.size() ? &rows_[id] : nullptr;
}

std::string_view rawValue(PastedDownloadBatch::Filter filter) {
    using F = PastedDownloadBatch::Filter;
    switch (filter) {
        case F::all: return "all";
        case F::media: return "media";
        case F::streams: return "streams";
        case F::pages: return "pages";
        case F::files: return "files";
    }
    return "all";
}

template <>
std::optional<PastedDownloadBatch::Filter> fromRawValue<PastedDownloadBatch::Filter>(std::string_view raw) {
    using F = PastedDownloadBatch::Filter;
    // Names are matched through rawValue, so each is spelled in one place. A new filter must also
    // join this list, or its name will not be recognised.
    for (F f : {F::all, F::media, F::streams, F::pages, F::files}) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

std::string_view rawValue(PastedDownloadBatch::Sort sort) {
    using S = PastedDownloadBatch::Sort;
    switch (sort) {
        case S::pasteOrder: return "pasteOrder";
        case S::linkAscending: return "linkAscending";
        case S::linkDescending: return "linkDescending";
    }
    // Only a value outside the enum gets here, and it is named like the default sort.
    return "pasteOrder";
}

template <>
std::optional<PastedDownloadBatch::Sort> fromRawValue<PastedDownloadBatch::Sort>(std::string_view raw) {
    using S = PastedDownloadBatch::Sort;
    // As with the filters, a sort left out of this list has a name but cannot be read back from
    // it.
    for (S s : {S::pasteOrder, S::linkAscending, S::linkDescending}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

}  // namespace tavro
