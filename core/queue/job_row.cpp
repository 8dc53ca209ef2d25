#include "core/queue/job_row.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace tavro {
namespace {

std::uint64_t nextVersion() {
    // Versions only need to differ; relaxed order is enough for that.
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

void JobRow::prepareClientSummary() const {
    std::call_once(clientOnce_, [&] {
        JobSummary stored = packed_.unpack();
        JobSummary client = stored.redacted();
        // Most rows carry nothing to redact (every row read back from the job
        // file was stored redacted): those keep no second copy.
        if (!(client == stored)) client_ = std::make_unique<const PackedJobSummary>(client);
    });
}

JobSummary JobRow::clientSummary() const {
    prepareClientSummary();
    JobSummary client = client_ ? client_->unpack() : packed_.unpack();
    if (revisionLength_ == 0) {
        client.desktopRevision.reset();
    } else {
        client.desktopRevision = std::string(revision());
    }
    return client;
}

std::size_t JobRow::byteCount() const {
    std::size_t bytes = sizeof(JobRow) + packed_.byteCount();
    if (client_) bytes += sizeof(PackedJobSummary) + client_->byteCount();
    return bytes;
}

JobRowPtr makeJobRow(const JobSummary& row) { return std::make_shared<const JobRow>(row, std::string_view()); }

}  // namespace tavro
