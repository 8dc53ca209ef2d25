#pragma once
// One of the model's job lists (the unfinished jobs, the library), shared.
// The rows never change once published: a refresh that finds the queue's
// rows as they were keeps the list it had, and one that finds a change
// publishes a new list. Views hold the list they show instead of copies of
// its rows: references into it stay valid as long as they hold it, and the
// same list (sameRows) tells them that nothing in it has changed.
//
// A list taken from the queue's picture keeps the picture's packed rows and
// the positions of its own among them, and unpacks a row the first time it
// is read (then keeps it, so what it handed out stays valid). A library of
// tens of thousands of rows so costs a few bytes a row until its rows are
// read; passes over every row read them with copy(), which keeps nothing.
//
// Read like the vector it holds (and convertible to it, which unpacks and
// keeps every row), so code that only reads rows needs no change.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/job_summary.h"
#include "core/queue/job_list.h"

namespace tavro {

class ModelJobList {
public:
    class const_iterator;

    // No rows.
    ModelJobList();
    explicit ModelJobList(std::vector<JobSummary> rows);
    // The rows of `source` at `positions`, in that order.
    ModelJobList(JobList source, std::vector<std::uint32_t> positions);

    // Every row unpacked, kept with the list: for short lists and the
    // occasional command, never a pass that runs on every refresh.
    const std::vector<JobSummary>& rows() const;
    operator const std::vector<JobSummary>&() const { return rows(); }  // NOLINT(google-explicit-constructor)

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The row, unpacked on its first read and kept.
    const JobSummary& operator[](std::size_t index) const;
    const JobSummary& at(std::size_t index) const;
    const JobSummary& front() const { return (*this)[0]; }
    const JobSummary& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const;
    const_iterator end() const;

    // The row unpacked afresh and kept nowhere, for passes over every row.
    JobSummary copy(std::size_t index) const;
    std::string jobId(std::size_t index) const;
    JobSummary::State state(std::size_t index) const;
    // The row's version in the queue's picture (JobRow::version, with the
    // listing's generation above it): a row made later, or listed under a
    // later workspace, has a higher one. Absent for rows held as they are.
    std::optional<std::uint64_t> version(std::size_t index) const;
    // Does ahead, on any thread, what the first read of the row works out
    // once and keeps (its client form), without making the copy a read
    // hands out.
    void prepare(std::size_t index) const;
    // The position of the row of `jobId`, found without unpacking rows.
    std::optional<std::size_t> indexOf(const std::string& jobId) const;

    // The very same rows (not only equal ones).
    bool sameRows(const ModelJobList& other) const { return rows_ == other.rows_; }

    bool operator==(const ModelJobList& other) const;
    bool operator==(const std::vector<JobSummary>& other) const;

    // `previous` when `rows` equal its rows, else a list of `rows`. Safe on
    // any thread: a published list's rows are never written.
    static ModelJobList keepingUnchanged(const ModelJobList& previous, std::vector<JobSummary> rows);
    // The same for the rows of `source` at `positions`: rows whose versions
    // match are equal without being unpacked.
    static ModelJobList keepingUnchanged(const ModelJobList& previous, JobList source,
                                         std::vector<std::uint32_t> positions);

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = JobSummary;
        using difference_type = std::ptrdiff_t;
        using pointer = const JobSummary*;
        using reference = const JobSummary&;

        const_iterator() = default;
        const_iterator(const ModelJobList* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[index_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { auto was = *this; ++index_; return was; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { auto was = *this; --index_; return was; }
        const_iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        const ModelJobList* list_ = nullptr;
        std::size_t index_ = 0;
    };

private:
    class Rows;
    explicit ModelJobList(std::shared_ptr<const Rows> rows) : rows_(std::move(rows)) {}
    // The one empty list, shared by all.
    static const std::shared_ptr<const Rows>& noRows();
    // Row by row, by version where both have one.
    static bool sameContent(const ModelJobList& a, const ModelJobList& b);

    std::shared_ptr<const Rows> rows_;
};

// The row of the first of `lists` that holds `job` (the same id, page and
// source links), found by id without unpacking the other rows.
std::optional<JobSummary> findJob(std::initializer_list<const ModelJobList*> lists, const JobSummary& job);

inline ModelJobList::const_iterator ModelJobList::begin() const { return {this, 0}; }
inline ModelJobList::const_iterator ModelJobList::end() const { return {this, size()}; }

}  // namespace tavro
