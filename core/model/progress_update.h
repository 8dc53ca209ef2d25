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
