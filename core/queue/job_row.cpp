#include "core/queue/job_row.h"

#include <atomic>

namespace tavro {
namespace {

std::uint64_t nextVersion() {
    // Versions only need to differ; relaxed order is enough for that.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

JobRow::JobRow(const JobSummary& row, std::string revision)
    : JobRow(PackedJobSummary(row), std::move(revision)) {}

JobRow::JobRow(PackedJobSummary packed, std::string revision)
    : packed_(std::move(packed)), revision_(std::move(revision)), version_(nextVersion()) {}

void JobRow::prepareClientSummary() const {
    std::call_once(clientOnce_, [&] {
        JobSummary stored = packed_.unpack();
        JobSummary client = stored.redacted();
        // Most rows carry nothing to redact (every row read back from the job
        // file was stored redacted): those keep no second copy.
        if (!(client == stored)) client_.emplace(client);
    });
}

JobSummary JobRow::clientSummary() const {
    prepareClientSummary();
    JobSummary client = client_ ? client_->unpack() : packed_.unpack();
    if (revision_.empty()) {
        client.desktopRevision.reset();
    } else {
        client.desktopRevision = revision_;
    }
    return client;
}

std::size_t JobRow::byteCount() const {
    std::size_t bytes = sizeof(JobRow) + packed_.byteCount();
    if (revision_.capacity() > 15) bytes += revision_.capacity() + 1;
    if (client_) bytes += client_->byteCount();
    return bytes;
}

JobRowPtr makeJobRow(const JobSummary& row) { return std::make_shared<const JobRow>(row, std::string()); }

}  // namespace tavro
