#include "core/queue/job_rows.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/runtime/task_group.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

bool sameCaptureFields(const std::optional<CaptureJob>& a, const std::optional<CaptureJob>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->source == b->source && a->selection == b->selection && a->output == b->output;
}

JobRowPtr withRevision(const JobRowPtr& row, std::string_view revision) {
    if (row->revision() == revision) return row;
    return std::make_shared<const JobRow>(row->packed(), revision);
}

// A first fill from this many rows on gives them their fresh revisions on
// several threads: a new identifier and a new row each, the same work for
// every row (the restore of a large library spends most of its time here).
constexpr std::size_t parallelFillFromRows = 4096;

// Every row with a fresh revision, or nothing when there are few rows.
std::vector<JobRowPtr> freshlyRevised(const JobRowList& rows) {
    std::vector<JobRowPtr> revised;
    if (rows.size() < parallelFillFromRows) return revised;
    revised.resize(rows.size());
    forEachChunk(rows.size(), 1024, [&](std::size_t from, std::size_t to) {
        const std::vector<std::string> revisions = makeUuids(to - from);
        for (std::size_t i = from; i < to; ++i) revised[i] = withRevision(rows[i], revisions[i - from]);
    });
    return revised;
}

}  // namespace

bool JobRows::sameRevisionFields(const JobSummary& a, const JobSummary& b) {
    return a.state == b.state && a.path == b.path && a.title == b.title && a.sourceURL == b.sourceURL &&
           a.pageURL == b.pageURL && a.scheduleId == b.scheduleId && a.destination == b.destination &&
           a.queueId == b.queueId && a.categoryId == b.categoryId && a.admittedFolder == b.admittedFolder &&
           sameCaptureFields(a.capture, b.capture);
}

std::optional<std::string_view> JobRows::revision(std::string_view jobId) const {
    const auto index = indexOf(jobId);
    if (!index) return std::nullopt;
    return list_[*index]->revision();
}

std::optional<std::size_t> JobRows::indexOf(std::string_view jobId) const {
    const auto found = firstIndex_.find(jobId);
    if (found == firstIndex_.end()) return std::nullopt;
    return found->second;
}

std::optional<JobSummary> JobRows::find(std::string_view jobId) const {
    const auto index = indexOf(jobId);
    if (!index) return std::nullopt;
    return list_.at(*index);
}

std::vector<std::size_t> JobRows::indexesOf(std::string_view jobId) const {
    const auto first = indexOf(jobId);
    if (!first) return {};
    std::vector<std::size_t> all{*first};
    if (!duplicates_) return all;
    for (std::size_t i = *first + 1; i < list_.size(); ++i)
        if (list_[i]->jobId() == jobId) all.push_back(i);
    return all;
}

JobRowList JobRows::without(std::string_view jobId) const {
    const std::vector<std::size_t> positions = indexesOf(jobId);
    JobRowList rows = list_;
    if (positions.empty()) return rows;
    std::size_t at = 0;
    rows.eraseIf([&](const JobRowPtr&) { return std::binary_search(positions.begin(), positions.end(), at++); });
    return rows;
}

JobRowPtr JobRows::rowForEnd(const JobSummary& row) const {
    // A later row with an id lists with the first one's revision.
    if (const auto first = indexOf(row.jobId)) return std::make_shared<const JobRow>(row, list_[*first]->revision());
    return std::make_shared<const JobRow>(row, makeUuid());
}

void JobRows::append(JobRowPtr row) {
    const std::size_t index = list_.size();
    ++stateCounts_[static_cast<std::size_t>(row->state())];
    list_.push_back(std::move(row));
    // The view must point into the row the list keeps.
    if (!firstIndex_.try_emplace(list_[index]->jobId(), index).second) duplicates_ = true;
}

void JobRows::assign(JobRowList rows) {
    if (!assignChangedRange(rows)) assignAll(std::move(rows));
}

bool JobRows::assignChangedRange(JobRowList& rows) {
    // Only the rows between the unchanged start and end are looked at:
    // removing, adding or moving one row of a large library costs that row
    // and one pass over the index, not a new index of every row. Ids that
    // occur twice take the whole way.
    if (duplicates_ || list_.empty()) return false;
    const std::size_t oldSize = list_.size();
    const std::size_t newSize = rows.size();
    const std::size_t prefix = list_.commonPrefix(rows);
    const std::size_t suffix = list_.commonSuffix(rows, std::min(oldSize, newSize) - prefix);
    const std::size_t oldEnd = oldSize - suffix;
    const std::size_t newEnd = newSize - suffix;

    std::unordered_map<std::string_view, const JobRowPtr*> oldRows;
    oldRows.reserve(oldEnd - prefix);
    for (std::size_t i = prefix; i < oldEnd; ++i) oldRows.emplace(list_[i]->jobId(), &list_[i]);
    std::vector<JobRowPtr> revised;
    revised.reserve(newEnd - prefix);
    std::unordered_map<std::string_view, std::size_t> newIndex;
    newIndex.reserve(newEnd - prefix);
    for (std::size_t i = prefix; i < newEnd; ++i) {
        const JobRowPtr& row = rows[i];
        const std::string_view id = row->jobId();
        if (!newIndex.emplace(id, i).second) return false;
        const auto old = oldRows.find(id);
        // The id also belongs to a row outside the changed range.
        if (old == oldRows.end() && firstIndex_.contains(id)) return false;
        std::string revision;
        if (old != oldRows.end()) {
            const JobRowPtr& before = *old->second;
            if (before == row || (!before->revision().empty() &&
                                  sameRevisionFields(before->summary(), row->summary())))
                revision = before->revision();
        }
        if (revision.empty()) revision = makeUuid();
        revised.push_back(withRevision(row, revision));
    }

    for (std::size_t i = prefix; i < oldEnd; ++i) {
        firstIndex_.erase(list_[i]->jobId());
        --stateCounts_[static_cast<std::size_t>(list_[i]->state())];
    }
    if (newSize != oldSize) {
        for (auto& [id, index] : firstIndex_)
            if (index >= oldEnd) index = index - oldEnd + newEnd;
    }
    for (std::size_t i = prefix; i < newEnd; ++i) {
        JobRowPtr& row = revised[i - prefix];
        ++stateCounts_[static_cast<std::size_t>(row->state())];
        if (row != rows[i]) rows.set(i, std::move(row));
    }
    list_ = std::move(rows);
    // The views must point into the rows the list keeps.
    for (std::size_t i = prefix; i < newEnd; ++i) firstIndex_.emplace(list_[i]->jobId(), i);
    return true;
}

void JobRows::assignAll(JobRowList rows) {
    // With no rows before, every first row of an id takes a fresh revision.
    const std::vector<JobRowPtr> fresh = list_.empty() ? freshlyRevised(rows) : std::vector<JobRowPtr>();
    std::unordered_map<std::string_view, std::size_t> firstIndex;
    firstIndex.reserve(rows.size());
    bool duplicates = false;
    std::array<std::size_t, stateCount> counts{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const JobRowPtr row = rows[i];
        ++counts[static_cast<std::size_t>(row->state())];
        const auto [first, inserted] = firstIndex.try_emplace(row->jobId(), i);
        if (!inserted) {
            // A later row with the id lists with the first one's revision.
            duplicates = true;
            rows.set(i, withRevision(row, rows[first->second]->revision()));
            continue;
        }
        std::string revision;
        const auto old = firstIndex_.find(row->jobId());
        if (old != firstIndex_.end()) {
            const JobRowPtr& before = list_[old->second];
            if (before == row || (!before->revision().empty() &&
                                  sameRevisionFields(before->summary(), row->summary())))
                revision = before->revision();
        }
        const JobRowPtr revised =
            revision.empty() && !fresh.empty() ? fresh[i] : withRevision(row, revision.empty() ? makeUuid() : revision);
        if (revised != row) {
            rows.set(i, revised);
            // The view must point into the row the list keeps.
            firstIndex.erase(first);
            firstIndex.emplace(revised->jobId(), i);
        }
    }
    list_ = std::move(rows);
    firstIndex_ = std::move(firstIndex);
    duplicates_ = duplicates;
    stateCounts_ = counts;
}

void JobRows::reset(JobRowList rows) {
    firstIndex_.clear();
    list_ = JobRowList();
    assign(std::move(rows));
}

void JobRows::setProgress(std::size_t index, const PackedJobSummary::Progress& progress) {
    // Held here: the index's key views the old row's id.
    const JobRowPtr& old = list_[index];
    if (old->packed().progress() == progress) return;
    put(index, std::make_shared<const JobRow>(old->packed().withProgress(progress), old->revision()));
}

void JobRows::put(std::size_t index, JobRowPtr made) {
    const JobRowPtr& old = list_[index];
    --stateCounts_[static_cast<std::size_t>(old->state())];
    ++stateCounts_[static_cast<std::size_t>(made->state())];
    // The index's key views the old row's id: it moves to the new row's.
    if (const auto first = firstIndex_.find(old->jobId()); first != firstIndex_.end() && first->second == index) {
        firstIndex_.erase(first);
        firstIndex_.emplace(made->jobId(), index);
    }
    list_.set(index, std::move(made));
}

void JobRows::replace(std::size_t index, const JobSummary& before, JobSummary after) {
    if (after == before) return;
    if (after.jobId != before.jobId) {
        // The row changed identity: the first rows of two ids may have moved.
        JobRowList rows = list_;
        rows.set(index, makeJobRow(after));
        assign(std::move(rows));
        return;
    }
    const JobRowPtr& old = list_[index];
    std::string revision(old->revision());
    const bool first = indexOf(before.jobId) == index;
    if (first && !sameRevisionFields(before, after)) {
        revision = makeUuid();
        if (duplicates_) {
            // The later rows with the id follow the first one's new revision.
            JobRowList rows = list_;
            rows.set(index, std::make_shared<const JobRow>(after, revision));
            assign(std::move(rows));
            return;
        }
    }
    put(index, std::make_shared<const JobRow>(after, std::move(revision)));
}

}  // namespace tavro
