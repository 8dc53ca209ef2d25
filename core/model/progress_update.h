#pragma once
// Progress of one download, the only value handed to a progress callback.

#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct ProgressUpdate {
    std::int64_t bytes = 0;       // received so far
    std::int64_t totalBytes = 0;  // expected total; 0 when unknown
    std::int64_t segmentsDone = 0;
    std::int64_t segmentsTotal = 0;
    // Set between two attempts of a request that failed for a passing
    // reason: the attempt about to be made and how many there are in all
    // ("Retrying (2 of 3)…"). 0 in every other report. A retry report's
    // counters carry nothing; they are not part of the JSON form.
    int retryAttempt = 0;
    int retryAttempts = 0;

    // A report of the next attempt of a request, counters left empty.
    static ProgressUpdate retrying(int attempt, int attempts) {
        ProgressUpdate update;
        update.retryAttempt = attempt;
        update.retryAttempts = attempts;
        return update;
    }
    bool isRetry() const { return retryAttempt > 0; }

    bool operator==(const ProgressUpdate&) const = default;
};

// What every long operation that reports progress takes; an empty one is
// not called.
using ProgressCallback = std::function<void(const ProgressUpdate&)>;

// Keys "bytes", "totalBytes", "segmentsDone", "segmentsTotal"; the protocol's
// progress message lays them out beside its own keys.
void to_json(nlohmann::json& j, const ProgressUpdate& update);
void from_json(const nlohmann::json& j, ProgressUpdate& update);

}  // namespace tavro
