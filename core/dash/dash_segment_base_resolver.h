#pragma once
// Replaces the open-ended placeholder of a SegmentBase track (a byte range of
// length 0 starting after the index) by one byte-range piece per subsegment
// that the representation's segment index lists. Each index is fetched once
// per resolution, with the job's credentials, through the capped fetch.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/dash/dash_manifest.h"
#include "core/model/hls_byte_range.h"
#include "core/http/http_client.h"
#include "core/http/http_headers.h"
#include "core/model/source.h"
#include "core/model/planned_segment.h"
#include "core/model/segment_plan.h"
#include "core/util/url.h"

namespace tavro {

namespace SegmentBaseLimits {
// Index fetches per resolution.
inline constexpr int maxIndexRequests = 256;
// A segment index holds at most 32,768 references of 12 bytes; a range
// beyond this cannot be one and is refused before it is requested.
inline constexpr std::int64_t maxIndexBytes = 1024 * 1024;
// Idle time-out of one index fetch.
inline constexpr double indexTimeoutSeconds = 60.0;
}  // namespace SegmentBaseLimits

namespace DashSegmentBaseResolver {

struct Candidate {
    Url url;  // the media file: the representation's base URL, else the manifest's
    HlsByteRange indexRange;

    bool operator==(const Candidate&) const = default;
};

struct CandidateKey {
    std::string url;  // absolute text of the candidate's URL
    std::int64_t mediaOffset = 0;  // index range offset plus length

    bool operator==(const CandidateKey&) const = default;
    auto operator<=>(const CandidateKey&) const = default;
};

struct IndexKey {
    std::string url;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    bool operator==(const IndexKey&) const = default;
    auto operator<=>(const IndexKey&) const = default;
};

using CandidateTable = std::map<CandidateKey, Candidate>;
// The subsegments of each fetched index; shared by the video and audio passes
// so two representations over one index cost one request.
using IndexCache = std::map<IndexKey, std::vector<HlsByteRange>>;

// The plan with its video and audio tracks rewritten; the other fields are
// unchanged. Throws EngineError, or the client's transport and cancellation
// errors unchanged.
SegmentPlan resolve(const SegmentPlan& plan, const DashMPD& mpd, const Url& baseURL, const Source& source,
                    HTTPClient& client, std::stop_token token);

CandidateTable segmentBaseCandidates(const DashMPD& mpd, const Url& fallbackBaseURL);

// Renumbers the track from 0 and expands each open-ended piece. `cache` and
// `requests` carry over between the two passes of one resolution.
std::vector<PlannedSegment> resolveTrack(const std::vector<PlannedSegment>& segments, std::string_view prefix,
                                         const CandidateTable& candidates, const Source& source, HTTPClient& client,
                                         IndexCache& cache, int& requests, std::stop_token token);

// The subsegments of one candidate's index, in box order.
std::vector<HlsByteRange> fetchRanges(const Candidate& candidate, const Source& source, HTTPClient& client,
                                      std::stop_token token);

// The value of the first header whose name equals `name` ignoring ASCII case.
std::optional<std::string> header(std::string_view name, const HTTPHeaders& headers);

}  // namespace DashSegmentBaseResolver
}  // namespace tavro
