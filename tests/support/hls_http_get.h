#pragma once
// A minimal loopback HTTP GET for the HLS tests, with an optional byte range.
// Written on plain sockets so the tests need no HTTP library.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/hls_byte_range.h"
#include "core/util/url.h"

namespace tavro::testing {

// The body of a 200 (or 206 for a range) answer from a loopback http URL;
// throws std::runtime_error for anything else.
std::string hlsHttpGet(const Url& url, const std::optional<HlsByteRange>& range = std::nullopt);

}  // namespace tavro::testing
