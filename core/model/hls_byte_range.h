#pragma once
// A range of bytes inside one resource: the byte-range record of the whole
// system (playlist ranges, DASH index ranges, ranged HTTP requests).

#include <cstdint>

namespace tavro {

struct HlsByteRange {
    std::int64_t length = 0;  // number of bytes
    std::int64_t offset = 0;  // first byte, counted from 0

    bool operator==(const HlsByteRange&) const = default;
};

}  // namespace tavro
