#pragma once
// The client rows of a queue snapshot: a shared, unchanging list whose rows
// are unpacked when read. Taking a snapshot copies no row, whatever the
// library's size; a reader pays for the rows it reads (about what copying a
// row costs) and can skip rows it already knows through their versions: a
// row with the version it had in an earlier list is that same row.
//
// It reads like a vector of JobSummary (size, index, iteration, front,
// conversion to a vector), except that a row is handed out by value.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

class JobList {
public:
    // Where the rows come from.
    class Rows {
    public:
        virtual ~Rows() = default;
        virtual std::size_t size() const = 0;
        virtual JobSummary at(std::size_t index) const = 0;
        virtual std::uint64_t version(std::size_t index) const = 0;
        // The row's job id, without unpacking the rest of it.
        virtual std::string jobId(std::size_t index) const { return at(index).jobId; }
        // The row's state, without unpacking the rest of it.
        virtual JobSummary::State state(std::size_t index) const { return at(index).state; }
        // Does ahead what a later read of the row works out once and keeps,
        // without making the copy a read hands out; safe from any thread.
        // Nothing by default.
        virtual void prepare(std::size_t) const {}
    };

    JobList() = default;
    explicit JobList(std::shared_ptr<const Rows> rows) : rows_(std::move(rows)) {}
    // A list of the given rows as they are (tests, substitutes).
    JobList(std::vector<JobSummary> rows);
    JobList(std::initializer_list<JobSummary> rows) : JobList(std::vector<JobSummary>(rows)) {}

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    JobSummary operator[](std::size_t index) const { return rows_->at(index); }
    JobSummary front() const { return (*this)[0]; }
    JobSummary back() const { return (*this)[size() - 1]; }
    // Equal versions (in this list or another) mean equal rows.
    std::uint64_t version(std::size_t index) const { return rows_->version(index); }
    std::string jobId(std::size_t index) const { return rows_->jobId(index); }
    JobSummary::State state(std::size_t index) const { return rows_->state(index); }
    void prepare(std::size_t index) const { rows_->prepare(index); }

    // Every row, unpacked.
    std::vector<JobSummary> toVector() const;
    operator std::vector<JobSummary>() const { return toVector(); }

    // Appends a row; the list then holds its rows unpacked.
    void push_back(JobSummary row);

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = JobSummary;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = JobSummary;

        const_iterator() = default;
        const_iterator(const JobList* list, std::size_t index) : list_(list), index_(index) {}
        JobSummary operator*() const { return (*list_)[index_]; }
        JobSummary operator[](difference_type n) const { return (*list_)[index_ + static_cast<std::size_t>(n)]; }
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
        const JobList* list_ = nullptr;
        std::size_t index_ = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Row by row.
    friend bool operator==(const JobList& a, const JobList& b);

private:
    std::shared_ptr<const Rows> rows_;
};

}  // namespace tavro
