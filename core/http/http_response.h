#pragma once
// One HTTP answer, whatever its status. Statuses are values: a 404 or a 503
// is a response, and judging it is the caller's job.

#include <cstdint>
#include <optional>
#include <string>

#include "core/http/http_headers.h"

namespace tavro {

struct HTTPResponse {
    std::int64_t status = 0;  // 0 when the answer was not an HTTP response
    std::string data;         // bytes; empty when the body went to a file or was not read
    std::optional<std::int64_t> contentLength;  // as the server announced it
    HTTPHeaders headers;
    // Body bytes written to a file when the body was streamed to disk.
    std::optional<std::int64_t> streamedBodyBytes;

    bool operator==(const HTTPResponse&) const = default;
};

}  // namespace tavro
