#include "core/http/http_request.h"

#include <limits>

namespace tavro {

std::string rangeHeaderValue(const HlsByteRange& range) {
    std::string value = "bytes=" + std::to_string(range.offset) + "-";
    if (range.length >= 1) {
        // offset + length - 1 without overflow: a range that would pass the
        // largest position is left open rather than wrapped to a negative end.
        if (range.offset <= std::numeric_limits<std::int64_t>::max() - (range.length - 1)) {
            value += std::to_string(range.offset + (range.length - 1));
        }
    }
    return value;
}

}  // namespace tavro
