#pragma once
// The rules a ranged answer must meet before its bytes are kept: a 206 with
// exactly the requested bytes and a Content-Range that describes them, or a
// 200 that is exactly the whole resource that was asked for.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_headers.h"

namespace tavro {

struct HTTPContentRange {
    std::int64_t start = 0;  // first byte, >= 0
    std::int64_t end = 0;    // last byte, inclusive, >= start
    std::optional<std::int64_t> total;  // > 0; absent when the server wrote "*"

    bool operator==(const HTTPContentRange&) const = default;
};

// Carries no sentence of its own: a caller that reports it writes the case
// name after its own prefix.
class HTTPRangeResponseError : public std::exception {
public:
    enum class Case {
        invalidRequest,
        rangeIgnored,
        missingContentRange,
        malformedContentRange,
        mismatchedRange,
        truncatedBody,
    };

    explicit HTTPRangeResponseError(Case kind);

    Case kind() const { return kind_; }
    // The case name, e.g. "truncatedBody".
    std::string code() const;
    // "invalid byte-range response: " and the case name.
    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const HTTPRangeResponseError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view caseName(HTTPRangeResponseError::Case c);

namespace RangeResponse {
inline constexpr std::string_view messagePrefix = "invalid byte-range response: ";
}  // namespace RangeResponse

class HTTPRangeResponseValidator {
public:
    // `requestedLength` 0 means the range was open to the end of the
    // resource. Returns when the answer is acceptable; throws
    // HTTPRangeResponseError otherwise.
    static void validate(std::int64_t status, std::int64_t dataCount, const HTTPHeaders& headers,
                         std::int64_t requestedOffset, std::int64_t requestedLength);

    // "bytes START-END/TOTAL" or "bytes START-END/*", unit case-insensitive,
    // surrounding white space ignored. Throws malformedContentRange.
    static HTTPContentRange parseContentRange(std::string_view value);

    // True when the headers hold a Content-Range that parses and starts at
    // `offset`: where a 206 body's bytes may be written, judged before any is.
    static bool startsAt(const HTTPHeaders& headers, std::int64_t offset);
    // The Content-Range of those headers when it parses and starts at
    // `offset`: how many bytes the body may write from there.
    static std::optional<HTTPContentRange> rangeAt(const HTTPHeaders& headers, std::int64_t offset);
};

}  // namespace tavro
