/*
 * Turns the open-ended pieces of a planned track into exact byte ranges by downloading and reading
 * the segment index that sits just before the media. It first builds a table of candidate indexes
 * from the manifest, keyed by URL and by the first byte after the index, which is the offset a
 * placeholder piece carries. Each track is then walked in order: ordinary pieces are kept, and a
 * placeholder is looked up in the table, its index is fetched unless cached, and one piece per
 * reference takes its place. The cache and the request count live for a single resolution and span
 * both tracks.
 */
#include "core/dash/dash_segment_base_resolver.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/dash/dash_sidx.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/http_status_text.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"

namespace tavro::DashSegmentBaseResolver {
namespace {

constexpr const char* invalidAnswer = "invalid SegmentBase index byte-range response";

[[noreturn]] void fail(std::string message) { throw EngineError::badManifest(std::move(message)); }

// A length of 0 marks a range whose end is not known yet. A piece without a byte range is not a
// placeholder and is kept as it is.
bool isOpenEnded(const PlannedSegment& segment) { return segment.byteRange && segment.byteRange->length == 0; }

// The result has no leading dot, since pieceName adds its own. A name without an extension, or one
// ending in a bare dot, gives "bin".
std::string extensionOf(const std::string& outputName) {
    std::string extension = std::filesystem::path(outputName).extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension.empty() ? "bin" : extension;
}

// Counter 12 with prefix "v" and extension "mp4" gives "v_000012.mp4". The padding keeps names in
// numeric order up to 999999; larger counters simply grow wider.
std::string pieceName(std::string_view prefix, std::int64_t counter, const std::string& extension) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(counter));
    return std::string(prefix) + "_" + digits + "." + extension;
}

}  // namespace

std::optional<std::string> header(std::string_view name, const HTTPHeaders& headers) {
    for (const auto& [key, value] : headers) {
        if (ascii::equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

CandidateTable segmentBaseCandidates(const DashMPD& mpd, const Url& fallbackBaseURL) {
    CandidateTable table;
    for (const DashPeriod& period : mpd.periods) {
        for (const DashAdaptationSet& set : period.adaptationSets) {
            for (const DashRepresentation& representation : set.representations) {
                // A representation without an index range gets no entry, so a placeholder that
                // depended on it fails later in resolveTrack.
                if (!representation.segmentBase || !representation.segmentBase->indexRange) continue;
                const HlsByteRange range = *representation.segmentBase->indexRange;
                // Offset 0 is accepted, but the length must be at least 1, so the end computed
                // below lies past the offset.
                if (range.offset < 0 || range.length <= 0) fail("SegmentBase indexRange must be positive");
                std::int64_t end = 0;
                if (__builtin_add_overflow(range.offset, range.length, &end)) fail("SegmentBase indexRange overflow");
                Candidate candidate{representation.baseURL ? *representation.baseURL : fallbackBaseURL, range};
                // The key holds the end of the index, not its start: an index at offset 800 with
                // length 200 is filed under 1000, the offset at which its placeholder begins.
                CandidateKey key{candidate.url.toString(), end};
                const auto [existing, added] = table.emplace(std::move(key), candidate);
                // Ranges 800+200 and 900+100 on one URL share the end 1000, and a placeholder
                // could not tell them apart. An exact repeat is harmless and the first entry
                // stays.
                if (!added && existing->second.indexRange != range) fail("ambiguous SegmentBase indexRange");
            }
        }
    }
    return table;
}

std::vector<HlsByteRange> fetchRanges(const Candidate& candidate, const Source& source, HTTPClient& client,
                                      std::stop_token token) {
    const std::string scheme = candidate.url.lowercasedScheme();
    if (scheme != "http" && scheme != "https") fail("unsupported URL scheme");
    const HlsByteRange& range = candidate.indexRange;
    if (range.length > SegmentBaseLimits::maxIndexBytes) fail("SegmentBase indexRange too large");

    HTTPRequest request;
    request.url = candidate.url;
    request.headers = HeaderBuilder::headers(source, candidate.url);
    request.range = range;
    request.method = "GET";
    HTTPResponse response;
    try {
        // A server that ignores the range cannot make us hold the whole
        // file; the cap still leaves room for the body of an error answer,
        // whose status is judged below.
        response = client.probeData(request, SegmentBaseLimits::maxIndexBytes, SegmentBaseLimits::indexTimeoutSeconds,
                                    token);
    } catch (const BodyOverCapError&) {
        throw EngineError::http(invalidAnswer);
    }

    // Refused access is reported as expired, apart from other bad statuses, so a caller can tell
    // the two apart.
    if (response.status == 401 || response.status == 403) {
        throw EngineError::expired("Segment index: " + httpStatusSentence(response.status));
    }
    if (response.status != 200 && response.status != 206) {
        throw EngineError::http("Segment index: " + httpStatusSentence(response.status));
    }
    const auto dataCount = static_cast<std::int64_t>(response.data.size());
    std::int64_t fileSize = 0;
    try {
        HTTPRangeResponseValidator::validate(response.status, dataCount, response.headers, range.offset, range.length);
        if (response.status == 200) {
            fileSize = dataCount;
        } else {
            const std::optional<std::string> contentRange = header("Content-Range", response.headers);
            if (!contentRange) throw EngineError::http(invalidAnswer);
            const HTTPContentRange parsed = HTTPRangeResponseValidator::parseContentRange(*contentRange);
            if (!parsed.total) throw EngineError::http(invalidAnswer);
            fileSize = *parsed.total;
        }
    } catch (const HTTPRangeResponseError&) {
        throw EngineError::http(invalidAnswer);
    }

    DashSidx sidx;
    try {
        // Passing the index's own offset makes the parser return positions in the file rather than
        // in the downloaded bytes.
        sidx = DashSidxParser::parse(response.data, range.offset, fileSize);
    } catch (const DashSidxError& error) {
        fail("invalid DASH sidx: " + error.userMessage());
    }
    std::vector<HlsByteRange> ranges;
    ranges.reserve(sidx.references.size());
    // The length goes first in this initializer and the offset second.
    for (const DashSidxReference& reference : sidx.references) ranges.push_back({reference.length, reference.offset});
    return ranges;
}

std::vector<PlannedSegment> resolveTrack(const std::vector<PlannedSegment>& segments, std::string_view prefix,
                                         const CandidateTable& candidates, const Source& source, HTTPClient& client,
                                         IndexCache& cache, int& requests, std::stop_token token) {
    std::vector<PlannedSegment> result;
    // Counts output pieces, not input ones, because an expansion shifts every later number. One
    // kept piece followed by a placeholder with three subsegments yields numbers 0 to 3.
    std::int64_t counter = 0;
    for (const PlannedSegment& segment : segments) {
        const std::string extension = extensionOf(segment.outputName);
        if (!isOpenEnded(segment)) {
            PlannedSegment kept = segment;
            kept.outputName = pieceName(prefix, counter++, extension);
            result.push_back(std::move(kept));
            continue;
        }
        // Both the URL text and the offset must match a table entry exactly; there is no nearest
        // match.
        const auto found = candidates.find(CandidateKey{segment.url.str(), segment.byteRange->offset});
        if (found == candidates.end()) fail("unresolved open-ended DASH byte range");
        const Candidate& candidate = found->second;
        IndexKey key{found->first.url, candidate.indexRange.offset, candidate.indexRange.length};
        auto cached = cache.find(key);
        if (cached == cache.end()) {
            // Only cache misses count. The 256th fetch still goes out, and the 257th fails before
            // it is sent.
            if (++requests > SegmentBaseLimits::maxIndexRequests) fail("too many DASH SegmentBase indexes");
            cached = cache.emplace(std::move(key), fetchRanges(candidate, source, client, token)).first;
        }
        // Without this check an empty list would drop the placeholder from the track and report
        // nothing.
        if (cached->second.empty()) fail("DASH sidx contains no direct media references");
        for (const HlsByteRange& range : cached->second) {
            // The copy carries over the placeholder's other fields; just the range, the expected
            // size and the name are replaced.
            PlannedSegment piece = segment;
            piece.byteRange = range;
            piece.expectedBytes = range.length;
            piece.outputName = pieceName(prefix, counter++, extension);
            result.push_back(std::move(piece));
        }
    }
    return result;
}

SegmentPlan resolve(const SegmentPlan& plan, const DashMPD& mpd, const Url& baseURL, const Source& source,
                    HTTPClient& client, std::stop_token token) {
    // The whole manifest is scanned, so a malformed index range fails the resolution even when it
    // belongs to a representation that was not selected.
    const CandidateTable candidates = segmentBaseCandidates(mpd, baseURL);
    IndexCache cache;
    int requests = 0;
    SegmentPlan result = plan;
    result.video = resolveTrack(plan.video, "v", candidates, source, client, cache, requests, token);
    result.audio = resolveTrack(plan.audio, "a", candidates, source, client, cache, requests, token);
    return result;
}

}  // namespace tavro::DashSegmentBaseResolver
