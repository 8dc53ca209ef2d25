/*
 * Builds the pieces of a clip's file name as plain text, without touching the disk: a time label,
 * a suffix made from two such labels, and a stem cut to a byte budget. The functions keep no
 * state, and the budget covers the stem alone, so a caller has to leave room for the suffix.
 */
#include "core/media/clip_naming.h"

#include <cmath>
#include <cstdio>

#include "core/media/output_publication.h"
#include "core/util/text.h"

namespace tavro::MediaEditor {

std::string formatClipTimestamp(double seconds) {
    double rounded = std::round(seconds * 1000.0);
    // The test is negated so that NaN, which fails every comparison, becomes 0 along with negative
    // times.
    if (!(rounded >= 0)) rounded = 0;
    if (rounded > 9.2e18) rounded = 9.2e18;  // beyond a 64-bit count the label saturates
    const auto ms = static_cast<long long>(rounded);
    const long long total = ms / 1000;
    const long long hours = total / 3600;
    const long long minutes = (total % 3600) / 60;
    const long long secs = total % 60;
    char buffer[64];
    // Rounding came first, so 3599.9996 seconds counts as 3600000 ms and reads "1h00m00s", not
    // "60m00s".
    if (ms < 3600000) {
        std::snprintf(buffer, sizeof buffer, "%lldm%02lld", minutes, secs);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lldh%02lldm%02lld", hours, minutes, secs);
    }
    std::string label = buffer;
    const long long tenths = (ms % 1000) / 100;
    if (tenths > 0) label += "." + std::to_string(tenths);
    return label + "s";
}

std::string cappedStem(const std::string& stem, long long maxUtf8Bytes) {
    if (maxUtf8Bytes <= 0 || static_cast<long long>(stem.size()) <= maxUtf8Bytes) return stem;
    std::string capped = text::trimmed(
        OutputPublication::graphemePrefixWithinBytes(stem, static_cast<std::size_t>(maxUtf8Bytes)));
    return capped.empty() ? std::string(ClipNaming::emptyStem) : capped;
}

std::string clipSuffix(double startSeconds, const std::optional<double>& endSeconds) {
    return " (Clip " + formatClipTimestamp(startSeconds) + "-" +
           (endSeconds ? formatClipTimestamp(*endSeconds) : std::string("end")) + ")";
}

}  // namespace tavro::MediaEditor
