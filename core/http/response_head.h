#pragma once
// The status and headers of one HTTP response, read line by line as the
// transport hands them over. Interim answers (1xx) are dropped by the caller
// once they complete; a new status line starts a new head.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_headers.h"

namespace tavro {

namespace ResponseHeadLimits {
// A head larger than this is not a server we want to talk to.
inline constexpr std::size_t maximumBytes = 256 * 1024;
}  // namespace ResponseHeadLimits

class ResponseHead {
public:
    // One line, with or without its CR LF. Returns false when the head is
    // malformed or too large; the transfer should end.
    bool feed(std::string_view line);

    bool complete() const { return complete_; }
    std::optional<std::int64_t> status() const { return status_; }
    bool isInterim() const { return status_ && *status_ >= 100 && *status_ < 200; }

    // Headers whose names are tokens and whose values are UTF-8 text without
    // control characters other than tab. Repeated names are joined with ", "
    // under the first spelling.
    const HTTPHeaders& headers() const { return headers_; }

    // The announced body length: Content-Length when it is one decimal
    // number (or a list of equal ones) and no Transfer-Encoding was sent.
    std::optional<std::int64_t> contentLength() const;

    void reset();

private:
    std::optional<std::int64_t> status_;
    HTTPHeaders headers_;
    std::string lastName_;
    std::size_t bytes_ = 0;
    bool complete_ = false;
};

// "200" out of "HTTP/1.1 200 OK" or "HTTP/2 200"; absent when the line is
// not a status line.
std::optional<std::int64_t> parseStatusLine(std::string_view line);

}  // namespace tavro
