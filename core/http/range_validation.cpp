/*
 * Judges whether an HTTP answer carries the byte range that was asked for. Content-Range is split
 * on '/' and then '-', and each number goes through one strict decimal parser. validate() works
 * from status, body size and headers and throws a case for the first rule broken, while rangeAt()
 * and startsAt() need no body and turn a parse failure into an absent or false answer. Nothing is
 * kept between calls.
 */
#include "core/http/range_validation.h"

#include <charconv>
#include <vector>

#include "core/util/text.h"

namespace tavro {
namespace {
using Case = HTTPRangeResponseError::Case;

[[noreturn]] void fail(Case c) { throw HTTPRangeResponseError(c); }

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so INT64_MIN reads and larger magnitudes fail.
    std::string signedText = negative ? "-" : "";
    // from_chars reads a minus but not a plus, so a plus is left out here: "+5" is parsed as "5".
    signedText.append(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept so that the piece count betrays a stray separator: "0--5" gives three
// pieces, not two. The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

std::optional<std::int64_t> contentLength(const HTTPHeaders& headers) {
    const auto value = headerValue(headers, "content-length");
    if (!value) return std::nullopt;
    const auto parsed = parseDecimal(*value);
    // A negative or unreadable length counts as absent, which makes validate() refuse a 200.
    if (!parsed || *parsed < 0) return std::nullopt;
    return parsed;
}
}  // namespace

std::string_view caseName(HTTPRangeResponseError::Case c) {
    switch (c) {
        case Case::invalidRequest: return "invalidRequest";
        case Case::rangeIgnored: return "rangeIgnored";
        case Case::missingContentRange: return "missingContentRange";
        case Case::malformedContentRange: return "malformedContentRange";
        case Case::mismatchedRange: return "mismatchedRange";
        case Case::truncatedBody: return "truncatedBody";
    }
    return "invalidRequest";
}

HTTPRangeResponseError::HTTPRangeResponseError(Case kind) : kind_(kind) {}

std::string HTTPRangeResponseError::code() const { return std::string(caseName(kind_)); }

std::string HTTPRangeResponseError::userMessage() const {
    return std::string(RangeResponse::messagePrefix) + code();
}

// caseName() returns views of string literals, so data() is null-terminated and stays valid after
// the exception is gone.
const char* HTTPRangeResponseError::what() const noexcept { return caseName(kind_).data(); }

HTTPContentRange HTTPRangeResponseValidator::parseContentRange(std::string_view value) {
    // The views below point into this string, so it has to live until the last number is parsed.
    const std::string trimmed = text::trimmed(value);
    constexpr std::string_view unit = "bytes ";
    if (trimmed.size() < unit.size() || !ascii::equalsIgnoringCase(std::string_view(trimmed).substr(0, unit.size()), unit)) {
        fail(Case::malformedContentRange);
    }
    const std::string_view rest = std::string_view(trimmed).substr(unit.size());
    const auto parts = splitKeepingEmpty(rest, '/');
    if (parts.size() != 2) fail(Case::malformedContentRange);
    const auto bounds = splitKeepingEmpty(parts[0], '-');
    if (bounds.size() != 2) fail(Case::malformedContentRange);
    const auto start = parseDecimal(bounds[0]);
    const auto end = parseDecimal(bounds[1]);
    if (!start || !end || *start < 0 || *end < *start) fail(Case::malformedContentRange);
    HTTPContentRange range{*start, *end, std::nullopt};
    if (parts[1] != "*") {
        // Only the sign of the total is checked here: "bytes 0-9/5" parses, and it is validate()
        // that refuses an end at or past the total.
        const auto total = parseDecimal(parts[1]);
        if (!total || *total <= 0) fail(Case::malformedContentRange);
        range.total = total;
    }
    return range;
}

bool HTTPRangeResponseValidator::startsAt(const HTTPHeaders& headers, std::int64_t offset) {
    return rangeAt(headers, offset).has_value();
}

std::optional<HTTPContentRange> HTTPRangeResponseValidator::rangeAt(const HTTPHeaders& headers, std::int64_t offset) {
    const auto header = headerValue(headers, "content-range");
    if (!header) return std::nullopt;
    try {
        const HTTPContentRange range = parseContentRange(*header);
        if (range.start != offset) return std::nullopt;
        return range;
    } catch (const HTTPRangeResponseError&) {
        return std::nullopt;
    }
}

void HTTPRangeResponseValidator::validate(std::int64_t status, std::int64_t dataCount, const HTTPHeaders& headers,
                                          std::int64_t requestedOffset, std::int64_t requestedLength) {
    if (requestedOffset < 0 || requestedLength < 0 || dataCount < 0) fail(Case::invalidRequest);
    if (status == 206) {
        // An empty 206 is refused even for an open range. With a requested length, a count that
        // differs in either direction ends here, before Content-Range is looked at.
        if (dataCount == 0 || (requestedLength != 0 && dataCount != requestedLength)) fail(Case::truncatedBody);
        const auto header = headerValue(headers, "content-range");
        if (!header) fail(Case::missingContentRange);
        const HTTPContentRange range = parseContentRange(*header);
        std::int64_t span = 0;
        // Both ends are inclusive, hence the added one: 100-199 spans 100 bytes. A range from 0 to
        // INT64_MAX would overflow at that step, and is refused rather than wrapped.
        const bool spanOverflows = __builtin_sub_overflow(range.end, range.start, &span) ||
                                   __builtin_add_overflow(span, std::int64_t{1}, &span);
        // The header must agree with the request and with the bytes received. A known total must
        // lie past the last byte: with a total of 1000, an end of 999 passes and 1000 does not.
        const bool accepted = range.start == requestedOffset && !spanOverflows && span == dataCount &&
                              (requestedLength == 0 || requestedLength == dataCount) &&
                              (!range.total || range.end < *range.total);
        if (!accepted) fail(Case::mismatchedRange);
        return;
    }
    // A 200 passes only if the request covered the whole resource: offset 0, length 500, a
    // 500-byte body and a Content-Length of 500. An open range, length 0, is refused even from
    // offset 0.
    if (status == 200) {
        const auto length = contentLength(headers);
        if (requestedOffset == 0 && requestedLength != 0 && dataCount == requestedLength && length &&
            *length == requestedLength) {
            return;
        }
    }
    // Reached by a 200 that did not qualify and by every status other than 200 and 206, so a 404
    // is reported as rangeIgnored too.
    fail(Case::rangeIgnored);
}

}  // namespace tavro
