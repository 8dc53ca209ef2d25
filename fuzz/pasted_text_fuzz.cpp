// Pasted and dropped text is outside input: any bytes must make a batch of
// at most 100 rows or one of its two refusals. Every link the batch or the
// single-link gate accepts is one the local protocol would accept from a
// browser, with a displayable title; the batch's selection and hand-out
// rules hold whatever is done with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/capture_job.h"
#include "core/planning/pasted_download_batch.h"
#include "core/protocol/capture_job_schema.h"
#include "core/util/text.h"

namespace {

using tavro::PastedDownloadBatch;
using Case = PastedDownloadBatch::Row::State::Case;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkJob(std::string_view text) {
    const auto job = tavro::CaptureJob::fromPastedURL(text);
    if (!job) return;
    require(tavro::text::isValidUtf8(job->pageTitle));
    require(job->pageTitle.size() <= tavro::PastedLinkLimits::maxTitleBytes);
    require(job->pageUrl.size() <= tavro::PastedLinkLimits::maxLinkBytes);
    // Throws (and so fails the run) when the protocol would refuse it.
    tavro::CaptureJobSchema::check(nlohmann::json(*job));
    // The link it keeps makes the same job again.
    const auto again = tavro::CaptureJob::fromPastedURL(job->pageUrl);
    require(again && again->kind == job->kind && again->pageUrl == job->pageUrl);
}

void checkInvariants(const PastedDownloadBatch& batch) {
    std::size_t submitting = 0;
    for (const auto& row : batch.rows()) {
        require(!row.selected || row.state.is(Case::ready));
        if (row.state.is(Case::submitting)) ++submitting;
    }
    require(submitting <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkJob(text);

    std::optional<PastedDownloadBatch> made;
    try {
        made.emplace(text);
    } catch (const PastedDownloadBatch::ValidationError&) {
        return 0;
    }
    PastedDownloadBatch& batch = *made;
    require(!batch.rows().empty() && batch.rows().size() <= PastedDownloadBatch::maximumLinks);
    std::set<std::string> valid;
    for (std::size_t i = 0; i < batch.rows().size(); ++i) {
        const auto& row = batch.rows()[i];
        require(row.id == i && !row.url.empty());
        require(row.kind.has_value() == !row.state.is(Case::invalid));
        if (row.state.is(Case::ready)) require(valid.insert(row.url).second);
        if (row.state.is(Case::duplicate)) require(valid.contains(row.url));
        if (row.kind) checkJob(row.url);
    }
    checkInvariants(batch);

    // Drive the review with the text's own bytes as choices.
    for (std::size_t i = 0; i < size && i < 64; ++i) {
        const auto choice = static_cast<unsigned char>(data[i]);
        const std::size_t id = choice % (batch.rows().size() + 1);
        switch (choice % 7) {
            case 0: batch.setView(std::string(text.substr(i, choice % 5)), std::nullopt, std::nullopt); break;
            case 1:
                batch.setView(std::nullopt, static_cast<PastedDownloadBatch::Filter>(choice % 5),
                              static_cast<PastedDownloadBatch::Sort>(choice % 3));
                break;
            case 2: batch.setSelected(choice & 8, id); break;
            case 3: batch.setAllSelected(choice & 8); break;
            case 4: batch.beginNextSelected(); break;
            case 5: batch.complete(id, choice & 8 ? std::optional<std::string>("full") : std::nullopt); break;
            case 6: batch.retryAfterCapacity(id); break;
        }
        checkInvariants(batch);
        for (const auto& link : batch.selectedRedactedLinks()) require(!link.empty());
        require(batch.visibleRows().size() <= batch.rows().size());
    }
    return 0;
}
