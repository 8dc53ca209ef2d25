/*
 * Writes a download's four progress counters as JSON and reads them back.
 */
#include "core/model/progress_update.h"

#include "core/util/json_fields.h"

namespace tavro {

void to_json(nlohmann::json& j, const ProgressUpdate& update) {
    j = Json::object();
    jsonfields::put(j, "bytes", update.bytes);
    jsonfields::put(j, "totalBytes", update.totalBytes);
    jsonfields::put(j, "segmentsDone", update.segmentsDone);
    jsonfields::put(j, "segmentsTotal", update.segmentsTotal);
}

void from_json(const nlohmann::json& j, ProgressUpdate& update) {
    requireObject(j, "ProgressUpdate");
    ProgressUpdate out;
    out.bytes = jsonfields::required<std::int64_t>(j, "bytes");
    out.totalBytes = jsonfields::required<std::int64_t>(j, "totalBytes");
    out.segmentsDone = jsonfields::required<std::int64_t>(j, "segmentsDone");
    out.segmentsTotal = jsonfields::required<std::int64_t>(j, "segmentsTotal");
    // Assigned last, so a read that throws leaves update untouched; a successful one also sets
    // retryAttempt and retryAttempts to 0, as out keeps their defaults.
    update = out;
}

}  // namespace tavro
