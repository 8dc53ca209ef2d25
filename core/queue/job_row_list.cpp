/*
 * Rows sit in blocks of 256 pointers behind two levels of shared pointers, and every block but the
 * last is full, so division and remainder alone find a position. Changes in place go through
 * ownBlocks() and ownBlock(), which first copy whatever another list still shares; the
 * constructors and eraseIf() build new blocks instead. The comparisons profit from the sharing,
 * since two equal block pointers settle a whole block without a look at its rows.
 */
#include "core/queue/job_row_list.h"

#include <algorithm>

namespace tavro {

JobRowList::JobRowList(const std::vector<JobRowPtr>& rows) : size_(rows.size()) {
    auto blocks = std::make_shared<Blocks>();
    // Rounds up: 257 rows give (257 + 255) / 256 = 2 blocks, and no rows give none.
    blocks->reserve((rows.size() + blockSize - 1) / blockSize);
    for (std::size_t start = 0; start < rows.size(); start += blockSize) {
        const std::size_t end = std::min(rows.size(), start + blockSize);
        auto block = std::make_shared<Block>();
        block->reserve(blockSize);
        block->insert(block->end(), rows.begin() + static_cast<std::ptrdiff_t>(start),
                      rows.begin() + static_cast<std::ptrdiff_t>(end));
        blocks->push_back(std::move(block));
    }
    blocks_ = std::move(blocks);
}

JobRowList::JobRowList(const std::vector<JobSummary>& rows) {
    std::vector<JobRowPtr> made;
    made.reserve(rows.size());
    for (const auto& row : rows) made.push_back(makeJobRow(row));
    *this = JobRowList(made);
}

JobRowList::Blocks& JobRowList::ownBlocks() {
    // Only the owner of this object makes copies of it, so a count of one
    // cannot grow behind its back: the blocks are this list's alone.
    if (blocks_.use_count() != 1) blocks_ = std::make_shared<const Blocks>(*blocks_);
    return const_cast<Blocks&>(*blocks_);
}

JobRowList::Block& JobRowList::ownBlock(std::size_t block) {
    // The block list has to be owned before the count below is read: copying the list adds an
    // owner to each block, which is how a block shared through the old list shows up as shared.
    Blocks& blocks = ownBlocks();
    auto& shared = blocks[block];
    if (shared.use_count() != 1) {
        auto copy = std::make_shared<Block>(*shared);
        // A copied vector need not keep spare capacity, so it is reserved again for later appends.
        copy->reserve(blockSize);
        shared = std::move(copy);
    }
    return const_cast<Block&>(*shared);
}

void JobRowList::set(std::size_t index, JobRowPtr row) {
    ownBlock(index / blockSize)[index % blockSize] = std::move(row);
}

void JobRowList::push_back(JobRowPtr row) {
    // A multiple of 256 means that there is no block yet or the last one is full: at size 256 the
    // row opens block 1, at size 257 it joins it.
    if (size_ % blockSize == 0) {
        auto block = std::make_shared<Block>();
        block->reserve(blockSize);
        block->push_back(std::move(row));
        ownBlocks().push_back(std::move(block));
    } else {
        ownBlock(size_ / blockSize).push_back(std::move(row));
    }
    ++size_;
}

std::size_t JobRowList::eraseIf(const std::function<bool(const JobRowPtr&)>& remove) {
    // The blocks before the first removed row stay shared as they are; the
    // rest are rebuilt from the rows kept.
    std::size_t firstBlock = 0;
    bool removing = false;
    std::vector<JobRowPtr> kept;
    for (std::size_t i = 0; i < size_; ++i) {
        const JobRowPtr& row = (*this)[i];
        const bool gone = remove(row);
        if (!removing) {
            if (!gone) continue;
            removing = true;
            firstBlock = i / blockSize;
            kept.reserve(size_ - firstBlock * blockSize);
            // Rows of the first changed block that were already passed as kept: with the first
            // removal at 300, block 1 is rebuilt and rows 256 to 299 are collected here.
            for (std::size_t before = firstBlock * blockSize; before < i; ++before) kept.push_back((*this)[before]);
            continue;
        }
        if (!gone) kept.push_back(row);
    }
    if (!removing) return 0;
    // With 600 rows and only row 300 removed, 600 - 256 - 343 = 1.
    const std::size_t removed = size_ - firstBlock * blockSize - kept.size();
    const JobRowList tail(kept);
    auto blocks = std::make_shared<Blocks>(blocks_->begin(), blocks_->begin() + static_cast<std::ptrdiff_t>(firstBlock));
    // The kept blocks are all full, so the tail starts at a multiple of 256 and positions still
    // divide correctly.
    blocks->insert(blocks->end(), tail.blocks_->begin(), tail.blocks_->end());
    blocks_ = std::move(blocks);
    size_ -= removed;
    return removed;
}

std::vector<JobRowPtr> JobRowList::rows() const {
    std::vector<JobRowPtr> all;
    all.reserve(size_);
    for (const auto& block : *blocks_) all.insert(all.end(), block->begin(), block->end());
    return all;
}

std::vector<JobSummary> JobRowList::summaries() const {
    std::vector<JobSummary> all;
    all.reserve(size_);
    for (const auto& row : *this) all.push_back(row->summary());
    return all;
}

bool JobRowList::sameRows(const JobRowList& other) const {
    if (size_ != other.size_) return false;
    if (blocks_ == other.blocks_) return true;
    // Equal sizes mean equally many blocks of equal lengths, so one index serves both lists.
    for (std::size_t b = 0; b < blocks_->size(); ++b) {
        const auto& mine = (*blocks_)[b];
        const auto& theirs = (*other.blocks_)[b];
        if (mine == theirs) continue;
        if (*mine != *theirs) return false;
    }
    return true;
}

std::size_t JobRowList::commonSuffix(const JobRowList& other, std::size_t limit) const {
    // Capping by both sizes keeps the subtractions below from wrapping. A caller that has counted
    // a common prefix passes what is left as the limit, so that no row counts twice: for [A, A]
    // against [A] the prefix is 1 and the limit 0.
    limit = std::min({limit, size_, other.size_});
    std::size_t at = 0;
    while (at < limit && (*this)[size_ - 1 - at] == other[other.size_ - 1 - at]) ++at;
    return at;
}

std::size_t JobRowList::commonPrefix(const JobRowList& other) const {
    const std::size_t limit = std::min(size_, other.size_);
    std::size_t at = 0;
    for (std::size_t b = 0; b < blocks_->size() && b < other.blocks_->size() && at < limit; ++b) {
        const auto& mine = *(*blocks_)[b];
        const auto& theirs = *(*other.blocks_)[b];
        if (&mine == &theirs) {
            at = std::min(limit, at + mine.size());
            continue;
        }
        const std::size_t n = std::min(mine.size(), theirs.size());
        for (std::size_t i = 0; i < n && at < limit; ++i, ++at)
            if (mine[i] != theirs[i]) return at;
        // A block that is not full is the last of its list, so no further position can match.
        if (n < blockSize) return at;
    }
    return at;
}

}  // namespace tavro
