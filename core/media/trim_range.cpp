/*
 * Checks the range of a clip and turns the cut mode into text or JSON and back. The spellings live
 * in rawValue alone: reading searches the list of modes for the one whose spelling matches, so a
 * new mode needs both a case there and a place in that list.
 */
#include "core/media/trim_range.h"

#include <cmath>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"

namespace tavro {

namespace {

// Whole milliseconds, halves away from zero; absent where a 64-bit count
// cannot hold the time.
std::optional<long long> wholeMilliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // The bound lies just under 2^63, so the cast cannot overflow. Written as a negation, the test
    // also turns away a NaN.
    if (!(std::fabs(ms) < 9.2e18)) return std::nullopt;
    return static_cast<long long>(ms);
}

}  // namespace

void TrimRange::validate() const {
    if (!std::isfinite(startSeconds) || startSeconds < 0) {
        throw EngineError::badManifest("Start time must be a valid non-negative number of seconds.");
    }
    if (!endSeconds) return;
    const double end = *endSeconds;
    bool valid = std::isfinite(end) && end > startSeconds;
    if (valid) {
        const auto startMs = wholeMilliseconds(startSeconds);
        const auto endMs = wholeMilliseconds(end);
        // As doubles, 0.3 - 0.2 falls just short of 0.1; as milliseconds, 300 - 200 is exactly the
        // 100 required.
        if (startMs && endMs) {
            valid = *endMs - *startMs >= TrimLimits::minimumClipMilliseconds;
        } else {
            // Reached when a time is too large to count in milliseconds; the plain difference
            // decides then.
            valid = end - startSeconds >= 0.1;
        }
    }
    if (!valid) throw EngineError::badManifest("End time must be at least 0.1 seconds after the start time.");
}

std::string_view rawValue(TrimAccuracy accuracy) {
    switch (accuracy) {
        case TrimAccuracy::frameAccurate:
            return "frameAccurate";
        case TrimAccuracy::fastKeyframeCopy:
            return "fastKeyframeCopy";
    }
    // Reached only by a value outside the enumeration.
    return "frameAccurate";
}

template <>
std::optional<TrimAccuracy> fromRawValue<TrimAccuracy>(std::string_view raw) {
    for (TrimAccuracy accuracy : allTrimAccuracies) {
        if (rawValue(accuracy) == raw) return accuracy;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, TrimAccuracy accuracy) { j = std::string(rawValue(accuracy)); }

void from_json(const nlohmann::json& j, TrimAccuracy& accuracy) {
    if (!j.is_string()) throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, "TrimAccuracy", "expected a string");
    const auto parsed = fromRawValue<TrimAccuracy>(j.get_ref<const std::string&>());
    // Both throws come before the assignment, so the caller's value is unchanged on failure.
    if (!parsed) throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, "TrimAccuracy", "unknown value");
    accuracy = *parsed;
}

}  // namespace tavro
