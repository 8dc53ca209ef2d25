#pragma once
// An immutable-by-sharing list of job rows: copies share their rows in
// blocks, so taking a picture of the queue's rows costs one pointer copy
// whatever their number, and changing one row of a list that pictures still
// share copies one block of pointers (and the short list of blocks), never
// the rows. Structural changes (insertions, removals, a new order) rebuild
// the blocks from pointers, which costs a few microseconds per thousand rows.
//
// A list is a value: it may be read from any number of threads while no
// thread changes that same object; copies are independent.

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "core/queue/job_row.h"

namespace tavro {

class JobRowList {
public:
    // Rows per block.
    static constexpr std::size_t blockSize = 256;

    JobRowList() = default;
    explicit JobRowList(const std::vector<JobRowPtr>& rows);
    explicit JobRowList(const std::vector<JobSummary>& rows);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const JobRowPtr& operator[](std::size_t index) const {
        return (*(*blocks_)[index / blockSize])[index % blockSize];
    }
    // The row at `index`, unpacked.
    JobSummary at(std::size_t index) const { return (*this)[index]->summary(); }

    // Replaces the row at `index` (which must exist).
    void set(std::size_t index, JobRowPtr row);
    void set(std::size_t index, const JobSummary& row) { set(index, makeJobRow(row)); }
    void push_back(JobRowPtr row);
    void push_back(const JobSummary& row) { push_back(makeJobRow(row)); }
    // Removes the rows `remove` says so of, keeping the order of the rest;
    // the number removed. `remove` sees every row once, in order. Blocks
    // before the first removed row stay shared with copies of this list.
    std::size_t eraseIf(const std::function<bool(const JobRowPtr&)>& remove);

    // The rows as one vector of pointers, in order.
    std::vector<JobRowPtr> rows() const;
    // Every row unpacked, in order: for small lists and tests.
    std::vector<JobSummary> summaries() const;

    // Whether both share every row at every position (pointer equality).
    bool sameRows(const JobRowList& other) const;
    // How many leading positions share their row with `other`; shared
    // blocks are skipped whole.
    std::size_t commonPrefix(const JobRowList& other) const;
    // How many trailing positions, up to `limit`, share their row with the
    // same position from the end of `other`.
    std::size_t commonSuffix(const JobRowList& other, std::size_t limit) const;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = JobRowPtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const JobRowPtr*;
        using reference = const JobRowPtr&;

        const_iterator() = default;
        const_iterator(const JobRowList* list, std::size_t index) : list_(list), index_(index) {}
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
        const JobRowList* list_ = nullptr;
        std::size_t index_ = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    using Block = std::vector<JobRowPtr>;
    using Blocks = std::vector<std::shared_ptr<const Block>>;

    // The block list and the block at `index`, each copied first when a
    // copy of this list shares it.
    Block& ownBlock(std::size_t block);
    Blocks& ownBlocks();

    std::shared_ptr<const Blocks> blocks_ = std::make_shared<const Blocks>();
    std::size_t size_ = 0;
};

}  // namespace tavro
