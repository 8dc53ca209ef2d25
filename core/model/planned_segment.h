#pragma once
// One file to fetch for a segmented download: where from, which bytes, how it
// is encrypted and under which name it is kept in the scratch folder.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/hls_byte_range.h"
#include "core/model/hls_key.h"
#include "core/util/url.h"

namespace tavro {

struct PlannedSegment {
    Url url;                                // http or https
    std::optional<HlsByteRange> byteRange;  // absent: the whole resource
    HlsKey key;
    // File name inside the scratch folder, unique within a plan; the joiner
    // finds pieces again by it.
    std::string outputName;
    // The AES-128 IV is derived from it when the key has none; 0 for
    // initialization sections and subtitle files.
    std::int64_t mediaSequence = 0;
    // The complete file's size when known; lets a resumed download recognise
    // a piece that an earlier attempt finished.
    std::optional<std::int64_t> expectedBytes;

    PlannedSegment() = default;
    // A ranged piece without a stated size is expected to be exactly its
    // range's length.
    PlannedSegment(Url url, std::optional<HlsByteRange> byteRange, HlsKey key,
                   std::string outputName, std::int64_t mediaSequence,
                   std::optional<std::int64_t> expectedBytes);

    bool operator==(const PlannedSegment&) const = default;
};

}  // namespace tavro
