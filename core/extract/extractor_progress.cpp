/*
 * Reads one printed progress line into an update of bytes and fragment counts. parseProgressLine
 * starts from the previous update and overwrites just what the line states, so the caller should
 * pass each answer back in with the next line. Patterns locate the pieces, integerRuns and
 * parseNumber convert them, and byteCount and roundedToInt64 refuse results that do not fit 64
 * bits.
 */
#include "core/extract/extractor_progress.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/util/regex.h"
#include "core/util/text.h"

namespace tavro::ExtractorProgress {

namespace {

// Lines are the tool's own, but a page can influence what it prints (titles
// in error lines); a search that gives up reads as "nothing here".
std::optional<Regex::Match> search(const Regex& pattern, std::string_view text) {
    try {
        return pattern.firstMatch(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each pattern is compiled once, on first use; the language makes that initialization thread-safe.
const Regex& fragmentTotalPattern() {
    static const Regex pattern(R"(Total fragments:\s+(\d+))");
    return pattern;
}
// Matches forms such as "frag 3/10" and "Fragments 3 / 10".
const Regex& fragmentCounterPattern() {
    static const Regex pattern(R"((?:frag(?:ment)?s?)\s+(\d+)\s*/\s*(\d+))", Regex::CaseInsensitive);
    return pattern;
}
const Regex& fragmentOfPattern() {
    static const Regex pattern(R"(fragment\s+(\d+)\s+of\s+(\d+))", Regex::CaseInsensitive);
    return pattern;
}
const Regex& percentPattern() {
    static const Regex pattern(R"((\d+(?:\.\d+)?)%)");
    return pattern;
}
const Regex& numberPattern() {
    static const Regex pattern(R"(\d+(?:\.\d+)?)");
    return pattern;
}
const Regex& unitPattern() {
    static const Regex pattern(R"([KMG]i?B)", Regex::CaseInsensitive);
    return pattern;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Runs of ASCII digits that parse as signed 64-bit integers, in order. \d in
// the patterns also matches other scripts' digits; those runs are skipped.
std::vector<std::int64_t> integerRuns(std::string_view text) {
    std::vector<std::int64_t> values;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isAsciiDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isAsciiDigit(text[end])) ++end;
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value);
        // A run too large for 64 bits is left out, so callers must check how many values came
        // back.
        if (ec == std::errc() && ptr == text.data() + end) values.push_back(value);
        i = end;
    }
    return values;
}

// Signs, exponents and words such as "inf" are refused by the character check, and "1.2.3" because
// parsing stops before its end.
std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!isAsciiDigit(c) && c != '.') return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> roundedToInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);  // halves away from zero
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<std::int64_t> byteCount(double size, std::string_view unit) {
    const std::string lower = text::lowercased(unit);
    double factor = 1;
    // The two-letter prefixes must be tested first, since "kib" also starts with "k".
    if (lower.starts_with("ki")) factor = 1024;
    else if (lower.starts_with("mi")) factor = 1048576;
    else if (lower.starts_with("gi")) factor = 1073741824;
    else if (lower.starts_with("k")) factor = 1000;
    else if (lower.starts_with("m")) factor = 1000000;
    else if (lower.starts_with("g")) factor = 1000000000;
    const double product = std::trunc(size * factor);
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(product);
}

// Returns nothing when the line has neither a percentage nor fragment counts. "50.0% of 10.00MiB"
// gives a total of 10485760 bytes and 5242880 done.
std::optional<ProgressUpdate> parseProgressLine(std::string_view line, const std::optional<ProgressUpdate>& previous) {
    const std::string trimmedLine = text::trimmed(line);
    const std::string_view t = trimmedLine;
    ProgressUpdate start = previous.value_or(ProgressUpdate{});
    ProgressUpdate answer = start;
    bool segmentsSeen = false;

    if (auto match = search(fragmentTotalPattern(), t)) {
        auto runs = integerRuns(t.substr(match->begin, match->end - match->begin));
        if (!runs.empty()) {
            answer.segmentsTotal = runs.back();
            segmentsSeen = true;
        }
    }
    // The "of" wording is tried only when the slash form is absent. A counter's total replaces one
    // taken from "Total fragments".
    auto counter = search(fragmentCounterPattern(), t);
    if (!counter) counter = search(fragmentOfPattern(), t);
    if (counter) {
        auto runs = integerRuns(t.substr(counter->begin, counter->end - counter->begin));
        // Fewer than two values means a number overflowed or used other digits; the previous
        // counts then stay.
        if (runs.size() >= 2) {
            answer.segmentsDone = runs[0];
            answer.segmentsTotal = runs[1];
            segmentsSeen = true;
        }
    }

    auto percentMatch = search(percentPattern(), t);
    std::optional<double> percent;
    if (percentMatch) {
        std::string_view matched = t.substr(percentMatch->begin, percentMatch->end - percentMatch->begin);
        // Drops the percent sign, which the pattern guarantees is the last byte.
        matched.remove_suffix(1);
        percent = parseNumber(matched);
    }
    // Without a percentage, fragment counts alone still make a valid update.
    if (!percent) {
        if (!segmentsSeen) return std::nullopt;
        return answer;
    }

    const auto separator = t.find(" of ");
    // From here on a missing piece is no failure: the answer keeps the earlier byte counts along
    // with any new fragment counts.
    if (separator == std::string_view::npos) return answer;
    const std::string_view afterSeparator = t.substr(separator + 4);
    // Searching for the number, rather than expecting it right away, steps over a mark such as "~"
    // before the size.
    auto numberMatch = search(numberPattern(), afterSeparator);
    if (!numberMatch) return answer;
    auto size = parseNumber(afterSeparator.substr(numberMatch->begin, numberMatch->end - numberMatch->begin));
    if (!size) return answer;
    auto unitMatch = search(unitPattern(), afterSeparator.substr(numberMatch->end));
    if (!unitMatch) return answer;
    // The unit's offsets count from the end of the number, so the same substring has to be taken
    // again.
    const std::string_view unit =
        afterSeparator.substr(numberMatch->end).substr(unitMatch->begin, unitMatch->end - unitMatch->begin);
    // A size too large to count is treated like a line without one.
    auto total = byteCount(*size, unit);
    if (!total) return answer;
    // A total of zero, as from "0.00KiB", is recorded, but the bytes done keep their previous
    // value.
    if (*total < 1) {
        answer.totalBytes = *total;
        return answer;
    }
    // The bytes done are derived from the percentage, so they are only as exact as the printed
    // digits.
    auto done = roundedToInt64(*percent * static_cast<double>(*total) / 100.0);
    if (!done) return answer;
    answer.bytes = *done;
    answer.totalBytes = *total;
    return answer;
}

}  // namespace tavro::ExtractorProgress
