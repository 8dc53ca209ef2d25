// "jobs.json" is read back from disk at every start: any bytes must decode
// to rows or be refused with JobsFileDecodeError, by the streamed reader
// exactly as by the whole-file one. What decodes packs and unpacks to the
// same rows (alone or side by side in one block), is written again without
// credentials, reads back stably, and lists cleanly for every client
// (redacted, with revisions for each row).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/model/source.h"
#include "core/queue/job_listings.h"
#include "core/model/packed_job_summary.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_file_reader.h"
#include "core/queue/queue_state.h"

namespace {

void checkLink(const std::optional<std::string>& link) {
    if (link && tavro::detail::containsSensitiveURLMaterial(*link)) std::abort();
}

void checkClientRow(const tavro::JobSummary& row) {
    checkLink(row.sourceURL);
    checkLink(row.pageURL);
    if (row.failedOutputs) std::abort();
    if (row.capture && row.capture->source.hasTransferCredentials()) std::abort();
    if (!row.desktopRevision) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<JobSummary> rows;
    try {
        rows = decodeJobsFile(bytes);
    } catch (const JobsFileDecodeError&) {
        try {
            (void)decodeJobsFileContents(bytes);
        } catch (const JobsFileDecodeError&) {
            return 0;
        }
        std::abort();  // the streamed reader took what the whole-file one refused
    }
    if (decodeJobsFileContents(bytes).rows.summaries() != rows) std::abort();
    // Packed side by side into one block, rows read and compare as each
    // packed alone, whatever texts they share.
    const std::vector<PackedJobSummary> together = PackedJobSummary::packTogether(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PackedJobSummary alone(rows[i]);
        if (PackedJobSummary(together[i].unpack()) != alone || together[i] != alone) std::abort();
    }
    for (const auto& row : rows) {
        const PackedJobSummary packed(row);
        const JobSummary unpacked = packed.unpack();
        if (PackedJobSummary(unpacked) != packed || packed.jobId() != row.jobId || packed.state() != row.state ||
            packed.title() != row.title || packed.path() != row.path || packed.message() != row.message ||
            packed.progress().bytes != row.bytes)
            std::abort();
    }

    const std::string written = encodeJobsFile(rows);
    const std::vector<JobSummary> stored = decodeJobsFile(written);
    if (stored.size() != rows.size()) std::abort();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        checkLink(stored[i].sourceURL);
        checkLink(stored[i].pageURL);
        if (stored[i].capture && stored[i].capture->source.hasTransferCredentials()) std::abort();
        if (stored[i].failedOutputs != rows[i].failedOutputs) std::abort();
    }
    if (encodeJobsFile(stored) != written) std::abort();

    QueueState state;
    state.rows.assign(rows);
    for (const auto& row : listRows(state, true)) checkClientRow(row);
    for (const auto& row : compactForHost(listingPicture(state))) {
        checkClientRow(row);
        if (row.capture) std::abort();
    }
    (void)draftLocalSnapshot(state);
    return 0;
}
