#include "core/queue/job_row.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace tavro {
namespace {

std::uint64_t nextVersion() {
    // Versions differ, and grow: a row made after another (after a picture
    // of the rows was taken, say) has a higher one. The one counter's
    // modification order gives both, so relaxed order is enough.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

JobRow::JobRow(const JobSummary& row, std::string_view revision) : JobRow(PackedJobSummary(row), revision) {}

JobRow::JobRow(PackedJobSummary packed, std::string_view revision)
    : packed_(std::move(packed)), version_(nextVersion()) {
    if (revision.size() > revision_.size()) throw std::length_error("a row's revision is longer than a UUID");
    std::copy(revision.begin(), revision.end(), revision_.begin());
    revisionLength_ = static_cast<std::uint8_t>(revision.size());
}

JobRow::~JobRow() {
    const PackedJobSummary* client = client_.load(std::memory_order_acquire);
    if (client != &packed_) delete client;
}

const PackedJobSummary& JobRow::clientForm() const {
    // Two threads may both work it out, and the first to finish is kept: a
    // once-flag would cost each row a wake-up system call, which at tens of
    // thousands of rows read for the first time adds up to a visible wait.
    const PackedJobSummary* known = client_.load(std::memory_order_acquire);
    if (known) return *known;
    const JobSummary stored = packed_.unpack();
    const JobSummary client = stored.redacted();
    // Most rows carry nothing to redact (every row read back from the job
    // file was stored redacted): those keep no second copy.
    std::unique_ptr<const PackedJobSummary> copy;
    if (!(client == stored)) copy = std::make_unique<const PackedJobSummary>(client);
    const PackedJobSummary* made = copy ? copy.get() : &packed_;
    if (!client_.compare_exchange_strong(known, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return *known;
    (void)copy.release();
    return *made;
}

void JobRow::prepareClientSummary() const { (void)clientForm(); }

JobSummary JobRow::clientSummary() const {
    JobSummary client = clientForm().unpack();
    if (revisionLength_ == 0) {
        client.desktopRevision.reset();
    } else {
        client.desktopRevision = std::string(revision());
    }
    return client;
}

std::size_t JobRow::byteCount() const {
    std::size_t bytes = sizeof(JobRow) + packed_.byteCount();
    const PackedJobSummary* client = client_.load(std::memory_order_acquire);
    if (client && client != &packed_) bytes += sizeof(PackedJobSummary) + client->byteCount();
    return bytes;
}

JobRowPtr makeJobRow(const JobSummary& row) { return std::make_shared<const JobRow>(row, std::string_view()); }

}  // namespace tavro
