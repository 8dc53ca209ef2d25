#pragma once
// The review of a block of pasted links before any reaches the job queue:
// one row per nonempty line (at most 100), valid links told from invalid
// lines and repeats, a view of search, filter and sort, a selection, and
// the selected rows handed out one at a time with what the queue answered
// recorded for each.
//
// It is a plain value: it never talks to the queue, reads no file and keeps
// no clock, and every operation changes only the copy it is called on. Only
// ready rows are ever selected; the view is fixed once a row was attempted;
// at most one row is in flight. Operations whose arguments do not fit (an id
// no row has, a row in the wrong state, a change while a row is in flight)
// leave the batch unchanged.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/media_kind.h"
#include "core/util/raw_value.h"

namespace tavro {

class PastedDownloadBatch {
public:
    static constexpr std::size_t maximumLinks = 100;

    enum class Filter { all, media, streams, pages, files };
    enum class Sort { pasteOrder, linkAscending, linkDescending };

    struct Row {
        struct State {
            enum class Case {
                rejected,    // the queue refused the row; `message` says why
                ready,       // a valid link that may be submitted
                invalid,     // a line that is not one pasted link
                duplicate,   // a valid line whose text occurred earlier
                submitting,  // handed out and not yet completed
                queued,      // the queue accepted the row
            };
            Case kind = Case::ready;
            std::string message;  // the refusal, for `rejected` only

            static State rejected(std::string message) { return {Case::rejected, std::move(message)}; }
            static State of(Case kind) { return {kind, {}}; }
            bool is(Case c) const { return kind == c; }
            bool operator==(const State&) const = default;
        };

        std::size_t id = 0;  // position among the nonempty lines, from 0
        std::string url;     // the line, trimmed, otherwise as pasted
        std::optional<MediaKind> kind;  // the guessed kind; absent for an invalid line
        bool selected = false;
        State state;

        bool canSelect() const { return state.is(State::Case::ready); }
        bool operator==(const Row&) const = default;
    };

    // Why a text makes no batch. The cases carry no text: the holder words
    // them.
    class ValidationError : public std::exception {
    public:
        enum class Case { empty, tooManyLinks };
        explicit ValidationError(Case kind) : kind_(kind) {}
        Case kind() const { return kind_; }
        // The case name, e.g. "tooManyLinks".
        std::string code() const;
        const char* what() const noexcept override;

    private:
        Case kind_;
    };

    // Splits the text at every newline character (U+000A to U+000D, U+0085,
    // U+2028, U+2029), trims each piece and drops the empty ones. Throws
    // `empty` without a line and `tooManyLinks` beyond maximumLinks lines;
    // the count is settled before any line is read as a link, and the split
    // stops at the first line too many. Each line is then one row: invalid
    // unless CaptureJob::fromPastedURL accepts it, else ready and selected,
    // or a duplicate when the same bytes were a valid line before.
    explicit PastedDownloadBatch(std::string_view text);

    const std::vector<Row>& rows() const { return rows_; }
    const std::string& query() const { return query_; }  // as last given, untrimmed
    Filter filter() const { return filter_; }
    Sort sort() const { return sort_; }

    // The rows that match the trimmed query (case-insensitive containment)
    // and the filter, in paste order or sorted by link (case-insensitive,
    // digit runs by value; equal links keep paste order either way).
    std::vector<Row> visibleRows() const;

    // Absent arguments keep their value. A real change clears the whole
    // selection; nothing changes once a row was attempted.
    void setView(std::optional<std::string> query, std::optional<Filter> filter, std::optional<Sort> sort);
    // Ready rows among `ids` (all without a list): deselecting reaches
    // hidden rows too, selecting only visible ones.
    void setAllSelected(bool selected, const std::optional<std::vector<std::size_t>>& ids = std::nullopt);
    void setSelected(bool selected, std::size_t id);

    // The selected, visible ready rows' links in paste order, without
    // credentials or sensitive query items, each once; empty while a row
    // is in flight.
    std::vector<std::string> selectedRedactedLinks() const;

    // The first selected ready row in paste order, now submitting and
    // deselected; absent while another is in flight or none is selected.
    std::optional<Row> beginNextSelected();
    // Records the answer for a submitting row: queued without an error,
    // rejected with it. Late or repeated answers change nothing.
    void complete(std::size_t id, const std::optional<std::string>& error);
    // A rejected row (the queue was full) becomes ready and selected again,
    // even when the view hides it.
    void retryAfterCapacity(std::size_t id);

    std::size_t selectedCount() const;
    std::size_t queuedCount() const;
    // Some row is submitting, queued or rejected.
    bool hasAttempted() const;

    bool operator==(const PastedDownloadBatch&) const = default;

private:
    bool anySubmitting() const;
    bool isVisible(const Row& row, std::string_view trimmedQuery) const;
    Row* row(std::size_t id);

    std::vector<Row> rows_;
    std::string query_;
    Filter filter_ = Filter::all;
    Sort sort_ = Sort::pasteOrder;
};

std::string_view rawValue(PastedDownloadBatch::Filter filter);
template <>
std::optional<PastedDownloadBatch::Filter> fromRawValue<PastedDownloadBatch::Filter>(std::string_view raw);
std::string_view rawValue(PastedDownloadBatch::Sort sort);
template <>
std::optional<PastedDownloadBatch::Sort> fromRawValue<PastedDownloadBatch::Sort>(std::string_view raw);

}  // namespace tavro
