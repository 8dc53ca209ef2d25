// Capture jobs arrive from the browser bridges and the job file: any text must
// either decode cleanly or be refused with JsonDecodeError, and what decodes
// must survive a round trip and redact to a copy without credentials.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/capture_job.h"
#include "core/util/json_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json j;
    try {
        j = parseJson(text);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    CaptureJob job;
    try {
        job = j.get<CaptureJob>();
    } catch (const JsonDecodeError&) {
        return 0;
    }
    const Json encoded = job;
    if (encoded.get<CaptureJob>() != job) std::abort();
    const CaptureJob redacted = job.redacted();
    if (redacted.source.hasTransferCredentials()) std::abort();
    if (Json(redacted).get<CaptureJob>() != redacted) std::abort();
    return 0;
}
