/*
 * Turns byte counts, rates and durations into short display texts. Rates go through the byte
 * formatter, and all arithmetic stays in integers except the megabyte figure and the rounding of
 * seconds.
 */
#include "core/model/display_formats.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tavro::Completeness {

namespace {

constexpr std::int64_t bytesPerKiB = 1024;
constexpr std::int64_t bytesPerMiB = 1024 * 1024;
constexpr std::int64_t secondsPerHour = 3600;
constexpr std::int64_t secondsPerMinute = 60;
// 2^63 as a double: the first value that no longer fits a signed 64-bit integer.
constexpr double int64Limit = 9223372036854775808.0;

// std::to_chars never consults the locale, unlike printf.
std::string oneDecimal(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr);
}

std::string twoDigits(std::int64_t value) {
    std::string digits = std::to_string(value);
    return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace

std::string formatBytes(std::int64_t bytes) {
    if (bytes < bytesPerKiB) {
        return std::to_string(bytes) + " B";
    }
    // Integer division drops the remainder, so 1536 bytes show as "1 KB" and 1048575 as "1023 KB";
    // 1048576 is the first "1.0 MB".
    if (bytes < bytesPerMiB) {
        return std::to_string(bytes / bytesPerKiB) + " KB";
    }
    return oneDecimal(static_cast<double>(bytes) / static_cast<double>(bytesPerMiB)) + " MB";
}

std::string formatRate(std::int64_t bytesPerSecond) {
    return formatBytes(bytesPerSecond < 0 ? 0 : bytesPerSecond) + "/s";
}

std::string formatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return "Duration unavailable";
    }
    // Rounding comes before the split into units, so 59.6 becomes 60 and shows as "1:00", not
    // "0:60".
    const double rounded = std::round(seconds);  // halves away from zero
    // Converting a double this large to a 64-bit integer is undefined, so it is refused before the
    // cast.
    if (rounded >= int64Limit) {
        return "Duration unavailable";
    }
    const auto total = static_cast<std::int64_t>(rounded);
    const std::int64_t secs = total % secondsPerMinute;
    if (total < secondsPerHour) {
        return std::to_string(total / secondsPerMinute) + ":" + twoDigits(secs);
    }
    // For 3725 seconds, the 125 left after one hour give 2 minutes and 5 seconds: "1:02:05".
    const std::int64_t minutes = (total % secondsPerHour) / secondsPerMinute;
    return std::to_string(total / secondsPerHour) + ":" + twoDigits(minutes) + ":" +
           twoDigits(secs);
}

}  // namespace tavro::Completeness
