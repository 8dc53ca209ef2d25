#pragma once
// The part of a file a clip is cut from, and how exactly it is cut.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/raw_value.h"

namespace tavro {

struct TrimRange {
    double startSeconds = 0;
    std::optional<double> endSeconds;  // absent: to the end of the file

    // Throws EngineError::badManifest unless the start is finite and not
    // negative and a present end lies at least 0.1 s after it. Times compare
    // in whole milliseconds, as typed, so 0.2 to 0.3 is a valid 0.1 s clip.
    void validate() const;

    bool operator==(const TrimRange&) const = default;
};

namespace TrimLimits {
inline constexpr long long minimumClipMilliseconds = 100;
// How far an end may lie past a file's duration and still mean its end:
// half a tenth of a second, the most a duration shown to a tenth is off.
inline constexpr double endRoundingSeconds = 0.05 + 1e-9;
}  // namespace TrimLimits

enum class TrimAccuracy {
    frameAccurate,     // re-encode: the clip starts and ends where asked
    fastKeyframeCopy,  // copy the streams: the clip may start at an earlier keyframe
};

inline constexpr TrimAccuracy allTrimAccuracies[] = {TrimAccuracy::frameAccurate, TrimAccuracy::fastKeyframeCopy};

std::string_view rawValue(TrimAccuracy accuracy);
template <>
std::optional<TrimAccuracy> fromRawValue<TrimAccuracy>(std::string_view raw);

void to_json(nlohmann::json& j, TrimAccuracy accuracy);
void from_json(const nlohmann::json& j, TrimAccuracy& accuracy);

}  // namespace tavro
