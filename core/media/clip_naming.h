#pragma once
// Names of clip files: a compact time label and a stem cut to a byte budget
// on whole characters.

#include <optional>
#include <string>

namespace tavro::MediaEditor {

namespace ClipNaming {
inline constexpr long long nameBudgetBytes = 240;
inline constexpr long long smallestStemBudgetBytes = 16;
inline constexpr const char* emptyStem = "clip";
}  // namespace ClipNaming

// "1m15.2s", "1h02m05s": minutes and seconds (hours from one hour on), and
// the tenths digit when it is not 0 (hundredths are dropped, not rounded).
std::string formatClipTimestamp(double seconds);

// The stem unchanged when it fits (or the budget is 0 or less); otherwise its
// longest whole-character prefix within the budget, trimmed, or "clip".
std::string cappedStem(const std::string& stem, long long maxUtf8Bytes);

// " (Clip <start>-<end or "end">)".
std::string clipSuffix(double startSeconds, const std::optional<double>& endSeconds);

}  // namespace tavro::MediaEditor
