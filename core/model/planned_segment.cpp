/*
 * Settles a piece's expected size at construction, falling back on its byte range.
 */
#include "core/model/planned_segment.h"

#include <utility>

namespace tavro {

PlannedSegment::PlannedSegment(SharedText url_, std::optional<HlsByteRange> byteRange_, SharedHlsKey key_,
                               std::string outputName_, std::int64_t mediaSequence_,
                               std::optional<std::int64_t> expectedBytes_)
    : url(std::move(url_)),
      byteRange(byteRange_),
      key(std::move(key_)),
      outputName(std::move(outputName_)),
      mediaSequence(mediaSequence_),
      expectedBytes(expectedBytes_) {
    // A stated size is kept even if the range differs; with none stated, a range of length 500
    // gives 500.
    if (!expectedBytes && byteRange) expectedBytes = byteRange->length;
}

}  // namespace tavro
