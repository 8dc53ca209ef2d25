#pragma once
// One file to fetch for a segmented download: where from, which bytes, how it
// is encrypted and under which name it is kept in the scratch folder. A plan
// holds up to 100,000 of these per track, so the record stays small: the URL
// is kept as the text it was resolved to, and the key is shared.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/hls_byte_range.h"
#include "core/model/shared_hls_key.h"
#include "core/util/shared_text.h"

namespace tavro {

struct PlannedSegment {
    // Absolute http or https URL in the form Url::toString writes; resolved
    // once when the playlist is read, shared with it rather than copied, and
    // parsed again only to fetch the piece.
    SharedText url;
    std::optional<HlsByteRange> byteRange;  // absent: the whole resource
    SharedHlsKey key;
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
    PlannedSegment(SharedText url, std::optional<HlsByteRange> byteRange, SharedHlsKey key,
                   std::string outputName, std::int64_t mediaSequence,
                   std::optional<std::int64_t> expectedBytes);

    bool operator==(const PlannedSegment&) const = default;
};

// Pieces listed in an order of their own while they stay where they are
// kept (in a plan): listing copies no piece.
using PlannedSegmentRefs = std::vector<std::reference_wrapper<const PlannedSegment>>;

}  // namespace tavro
