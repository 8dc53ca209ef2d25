#pragma once
// The only byte, rate and duration texts the system shows. Pure and locale
// independent: a decimal comma never appears, whatever the process locale.

#include <cstdint>
#include <string>

namespace tavro::Completeness {

// "512 B", "3 KB" (whole KiB, rounded down) or "1.5 MB" (MiB, one decimal);
// there is no larger unit.
std::string formatBytes(std::int64_t bytes);
// formatBytes of the rate + "/s"; a negative rate shows as 0 B/s.
std::string formatRate(std::int64_t bytesPerSecond);
// "m:ss" below an hour, "h:mm:ss" from an hour up; "Duration unavailable"
// for negative, infinite, NaN or out-of-range values.
std::string formatDuration(double seconds);

}  // namespace tavro::Completeness
