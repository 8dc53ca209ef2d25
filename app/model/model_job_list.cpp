/*
 * Holds a job list either as plain rows or as positions into a packed picture, and decides whether
 * a refresh can keep the list it had. The public methods forward to a shared Rows object, so
 * copying a list copies a pointer and not its rows. For a picture, an index is first mapped to a
 * position; full rows are unpacked on demand, while ids, states and versions are read without
 * unpacking. The comparisons work through versions and copy(), so checking a long list leaves no
 * further rows in memory.
 */
#include "app/model/model_job_list.h"

#include <mutex>
#include <stdexcept>

namespace tavro {

// Either rows held as they are, or positions in a picture's packed rows
// with the rows unpacked so far. What was handed out is never let go or
// moved while the list lives; the lock guards only the unpacking.
class ModelJobList::Rows {
public:
    explicit Rows(std::vector<JobSummary> rows)
        : held_(true), all_(std::make_unique<const std::vector<JobSummary>>(std::move(rows))), size_(all_->size()) {}
    Rows(JobList source, std::vector<std::uint32_t> positions)
        : held_(false), source_(std::move(source)), positions_(std::move(positions)), size_(positions_.size()) {}

    std::size_t size() const { return size_; }

    const JobSummary& at(std::size_t index) const {
        // Held rows get all_ in the constructor and it is never replaced, so they are read without
        // the lock.
        if (held_) return (*all_)[index];
        const std::lock_guard lock(mutex_);
        if (all_) return (*all_)[index];
        // Sized once, on the first single read. Each row sits behind its own pointer, so a
        // reference handed out stays valid while other slots are filled.
        if (unpacked_.empty()) unpacked_.resize(size_);
        auto& slot = unpacked_[index];
        if (!slot) slot = std::make_unique<const JobSummary>(source_[positions_[index]]);
        return *slot;
    }

    const std::vector<JobSummary>& all() const {
        if (held_) return *all_;
        const std::lock_guard lock(mutex_);
        if (!all_) {
            // Rows that at() already unpacked are copied from their slots instead of being
            // unpacked again. The slots must stay afterwards, because references from earlier at()
            // calls point into them.
            std::vector<JobSummary> rows;
            rows.reserve(size_);
            for (std::size_t i = 0; i < size_; ++i)
                rows.push_back(!unpacked_.empty() && unpacked_[i] ? *unpacked_[i] : source_[positions_[i]]);
            // Set only once the vector is complete: if unpacking throws, all_ is still null and
            // the next call starts again.
            all_ = std::make_unique<const std::vector<JobSummary>>(std::move(rows));
        }
        return *all_;
    }

    JobSummary copy(std::size_t index) const {
        if (held_) return (*all_)[index];
        {
            // The lock covers only the look for a row already kept. Unpacking below runs outside
            // it, so long passes on several threads do not wait for one another.
            const std::lock_guard lock(mutex_);
            if (all_) return (*all_)[index];
            if (!unpacked_.empty() && unpacked_[index]) return *unpacked_[index];
        }
        return source_[positions_[index]];
    }

    std::string jobId(std::size_t index) const {
        // No lock is needed here: source_ and positions_ are not written after construction.
        return held_ ? (*all_)[index].jobId : source_.jobId(positions_[index]);
    }
    void prepare(std::size_t index) const {
        if (!held_) source_.prepare(positions_[index]);
    }
    JobSummary::State state(std::size_t index) const {
        return held_ ? (*all_)[index].state : source_.state(positions_[index]);
    }
    // Absent for held rows: they are compared by value.
    std::optional<std::uint64_t> version(std::size_t index) const {
        if (held_) return std::nullopt;
        return source_.version(positions_[index]);
    }

private:
    const bool held_;
    JobList source_;
    std::vector<std::uint32_t> positions_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<const std::vector<JobSummary>> all_;
    mutable std::vector<std::unique_ptr<const JobSummary>> unpacked_;
    // Must stay declared after all_ and positions_: members are initialised in declaration order,
    // and the constructors read the size from one or the other.
    std::size_t size_;
};

const std::shared_ptr<const ModelJobList::Rows>& ModelJobList::noRows() {
    // Lists built empty share this one object, so sameRows() holds between them.
    static const auto none = std::make_shared<const Rows>(std::vector<JobSummary>());
    return none;
}

ModelJobList::ModelJobList() : rows_(noRows()) {}

ModelJobList::ModelJobList(std::vector<JobSummary> rows)
    : rows_(rows.empty() ? noRows() : std::make_shared<const Rows>(std::move(rows))) {}

ModelJobList::ModelJobList(JobList source, std::vector<std::uint32_t> positions)
    : rows_(positions.empty() ? noRows() : std::make_shared<const Rows>(std::move(source), std::move(positions))) {}

const std::vector<JobSummary>& ModelJobList::rows() const { return rows_->all(); }

std::size_t ModelJobList::size() const { return rows_->size(); }

const JobSummary& ModelJobList::operator[](std::size_t index) const { return rows_->at(index); }

const JobSummary& ModelJobList::at(std::size_t index) const {
    // With 3 rows, index 2 is the last one accepted and 3 throws; operator[] makes no such check.
    if (index >= size()) throw std::out_of_range("ModelJobList::at");
    return rows_->at(index);
}

JobSummary ModelJobList::copy(std::size_t index) const { return rows_->copy(index); }

std::string ModelJobList::jobId(std::size_t index) const { return rows_->jobId(index); }

JobSummary::State ModelJobList::state(std::size_t index) const { return rows_->state(index); }

std::optional<std::uint64_t> ModelJobList::version(std::size_t index) const { return rows_->version(index); }

void ModelJobList::prepare(std::size_t index) const { rows_->prepare(index); }

std::optional<std::size_t> ModelJobList::indexOf(const std::string& jobId) const {
    // A linear scan; if an id occurs twice, the lower index is returned.
    for (std::size_t i = 0; i < size(); ++i)
        if (rows_->jobId(i) == jobId) return i;
    return std::nullopt;
}

bool ModelJobList::sameContent(const ModelJobList& a, const ModelJobList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Equal versions settle a row without unpacking it. Differing or absent versions prove
        // nothing, so the values decide: with versions 7, 8 against 7, 9, row 0 is skipped and row
        // 1 is copied from both lists and compared.
        const auto was = a.rows_->version(i);
        if (was && was == b.rows_->version(i)) continue;
        if (!(a.copy(i) == b.copy(i))) return false;
    }
    return true;
}

bool ModelJobList::operator==(const ModelJobList& other) const {
    // The pointer comparison comes first, so an unchanged list is recognised without visiting its
    // rows.
    return sameRows(other) || sameContent(*this, other);
}

bool ModelJobList::operator==(const std::vector<JobSummary>& other) const {
    if (size() != other.size()) return false;
    // A plain vector carries no versions, so rows are copied and compared by value up to the first
    // difference.
    for (std::size_t i = 0; i < other.size(); ++i)
        if (!(copy(i) == other[i])) return false;
    return true;
}

ModelJobList ModelJobList::keepingUnchanged(const ModelJobList& previous, std::vector<JobSummary> rows) {
    // Returning previous shares its Rows object, which is what lets sameRows() report that nothing
    // changed.
    if (previous == rows) return previous;
    return ModelJobList(std::move(rows));
}

ModelJobList ModelJobList::keepingUnchanged(const ModelJobList& previous, JobList source,
                                            std::vector<std::uint32_t> positions) {
    ModelJobList next(std::move(source), std::move(positions));
    // Unchanged rows keep their versions, so an unchanged list is told by
    // comparing numbers; only rows whose versions differ (another picture's
    // workspace, rows held as they are) are unpacked and compared.
    if (sameContent(previous, next)) return previous;
    return next;
}

std::optional<JobSummary> findJob(std::initializer_list<const ModelJobList*> lists, const JobSummary& job) {
    for (const ModelJobList* list : lists) {
        const auto index = list->indexOf(job.jobId);
        // An id found with different links moves the search on to the next list; further rows of
        // that id in the same list are not tried. The result is a copy and so does not depend on
        // the lists' lifetime.
        if (!index) continue;
        JobSummary found = list->copy(*index);
        if (found.sourceURL == job.sourceURL && found.pageURL == job.pageURL) return found;
    }
    return std::nullopt;
}

}  // namespace tavro
