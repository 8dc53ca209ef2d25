#pragma once
// One HTTP request as every client of the system takes it.

#include <optional>
#include <string>

#include "core/model/hls_byte_range.h"
#include "core/http/http_headers.h"
#include "core/util/url.h"

namespace tavro {

struct HTTPRequest {
    Url url;  // absolute
    HTTPHeaders headers;
    // Sent as "Range: bytes=offset-" plus the last byte when length >= 1;
    // a length of 0 or less leaves the range open to the end.
    std::optional<HlsByteRange> range;
    std::string method = "GET";
    std::optional<std::string> body;  // bytes

    bool operator==(const HTTPRequest&) const = default;
};

// The value of the Range header for `range`: "bytes=100-199", or "bytes=100-"
// for an open range.
std::string rangeHeaderValue(const HlsByteRange& range);

}  // namespace tavro
