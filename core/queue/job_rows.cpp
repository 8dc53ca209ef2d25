#include "core/queue/job_rows.h"

#include "core/util/crypto.h"

namespace tavro {
namespace {

bool sameCaptureFields(const std::optional<CaptureJob>& a, const std::optional<CaptureJob>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->source == b->source && a->selection == b->selection && a->output == b->output;
}

}  // namespace

bool JobRows::sameRevisionFields(const JobSummary& a, const JobSummary& b) {
    return a.state == b.state && a.path == b.path && a.title == b.title && a.sourceURL == b.sourceURL &&
           a.pageURL == b.pageURL && a.scheduleId == b.scheduleId && a.destination == b.destination &&
           a.queueId == b.queueId && a.categoryId == b.categoryId && a.admittedFolder == b.admittedFolder &&
           sameCaptureFields(a.capture, b.capture);
}

const std::string* JobRows::revision(std::string_view jobId) const {
    const auto found = revisions_.find(std::string(jobId));
    return found == revisions_.end() ? nullptr : &found->second;
}

std::optional<std::size_t> JobRows::indexOf(std::string_view jobId) const {
    const auto found = firstIndex_.find(std::string(jobId));
    if (found == firstIndex_.end()) return std::nullopt;
    return found->second;
}

const JobSummary* JobRows::find(std::string_view jobId) const {
    const auto index = indexOf(jobId);
    return index ? &items_[*index] : nullptr;
}

void JobRows::assign(std::vector<JobSummary> rows) {
    std::unordered_map<std::string, std::string> revisions;
    std::unordered_map<std::string, std::size_t> firstIndex;
    std::vector<std::uint64_t> versions(rows.size());
    revisions.reserve(rows.size());
    firstIndex.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const JobSummary& row = rows[i];
        versions[i] = ++lastVersion_;
        if (!firstIndex.try_emplace(row.jobId, i).second) continue;  // a later duplicate
        const auto old = firstIndex_.find(row.jobId);
        const auto kept = revisions_.find(row.jobId);
        if (old != firstIndex_.end() && items_[old->second] == row) versions[i] = versions_[old->second];
        if (old != firstIndex_.end() && kept != revisions_.end() &&
            sameRevisionFields(items_[old->second], row)) {
            revisions.emplace(row.jobId, kept->second);
        } else {
            revisions.emplace(row.jobId, makeUuid());
        }
    }
    items_ = std::move(rows);
    versions_ = std::move(versions);
    revisions_ = std::move(revisions);
    firstIndex_ = std::move(firstIndex);
}

void JobRows::reset(std::vector<JobSummary> rows) {
    revisions_.clear();
    firstIndex_.clear();
    items_.clear();
    versions_.clear();
    assign(std::move(rows));
}

void JobRows::changed(std::size_t index, const JobSummary& before) {
    JobSummary& row = items_[index];
    if (row.jobId != before.jobId) {
        // The row changed identity: the first rows of two ids may have moved.
        std::vector<JobSummary> rows = std::move(items_);
        items_ = rows;
        items_[index] = before;
        assign(std::move(rows));
        return;
    }
    versions_[index] = ++lastVersion_;
    // Only the first row of an id decides its revision.
    if (firstIndex_.at(row.jobId) != index) return;
    const auto kept = revisions_.find(row.jobId);
    if (kept == revisions_.end() || !sameRevisionFields(before, row)) revisions_.insert_or_assign(row.jobId, makeUuid());
}

}  // namespace tavro
