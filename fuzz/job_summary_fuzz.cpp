// Job rows come back from "jobs.json" and from other programs' "jobs"
// replies, archive entries from "jobs.archive.json": any text must decode
// cleanly or be refused with JsonDecodeError. What decodes must survive a
// round trip, draw its labels without failing and redact to a copy whose
// links carry no credentials.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/job_summary.h"
#include "core/model/media_archive.h"
#include "core/model/source.h"
#include "core/util/json_fields.h"

namespace {

void checkRow(const tavro::JobSummary& row) {
    using namespace tavro;
    const Json encoded = row;
    if (encoded.get<JobSummary>() != row) std::abort();
    (void)row.progressLabel();
    (void)row.transferSizeLabel();
    (void)row.webpageURL();
    (void)row.streamURL();
    (void)row.fileConfidence(false);
    if (auto fraction = row.progressFraction(); fraction && !(*fraction >= 0 && *fraction <= 1)) std::abort();
    const JobSummary redacted = row.redacted();
    for (const auto* link : {&redacted.sourceURL, &redacted.pageURL})
        if (*link && tavro::detail::containsSensitiveURLMaterial(**link)) std::abort();
    if (redacted.failedOutputs) std::abort();
    if (redacted.capture && redacted.capture->source.hasTransferCredentials()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json j;
    try {
        j = parseJson(text);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    try {
        checkRow(j.get<JobSummary>());
    } catch (const JsonDecodeError&) {
    }
    try {
        const auto entry = j.get<MediaArchive::Entry>();
        if (Json(entry).get<MediaArchive::Entry>() != entry) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
