#pragma once
// What the system keeps of a DASH manifest. Every inherited value is already
// resolved into each representation, so a consumer never looks at a parent
// level; the records carry no XML. The manifest reader is their one producer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/hls_byte_range.h"
#include "core/util/url.h"

namespace tavro {

// One S element of a segment timeline; times in ticks of the template's timescale.
struct DashTimelineS {
    std::optional<std::int64_t> t;  // start time, >= 0, when given
    std::int64_t d = 1;             // duration, >= 1
    // Further segments of the same duration, -1 to 99,999. -1 repeats until
    // the next element's start or the end of the period.
    std::int64_t r = 0;

    bool operator==(const DashTimelineS&) const = default;
};

// A segment template after inheritance.
struct DashTemplate {
    std::optional<std::string> initialization;
    std::optional<std::string> media;
    std::int64_t startNumber = 1;
    std::int64_t timescale = 1;  // ticks per second
    std::optional<std::int64_t> duration;  // constant segment duration in ticks
    std::vector<DashTimelineS> timeline;   // empty when there is none

    bool operator==(const DashTemplate&) const = default;
};

struct DashSegmentList {
    std::optional<std::string> initialization;  // the Initialization sourceURL
    std::vector<std::string> media;             // one per SegmentURL, each non-empty

    bool operator==(const DashSegmentList&) const = default;
};

// A single indexed file; any field may be missing, the index resolution
// checks what it needs.
struct DashSegmentBase {
    std::optional<HlsByteRange> initializationRange;
    std::optional<HlsByteRange> indexRange;
    std::optional<std::string> sourceURL;  // the Initialization sourceURL

    bool operator==(const DashSegmentBase&) const = default;
};

struct DashRepresentation {
    std::string id;  // non-empty, no white space or control characters
    std::int64_t bandwidth = 0;  // bits per second
    std::optional<std::int64_t> width;   // >= 1; the set's when the representation has none
    std::optional<std::int64_t> height;  // likewise
    std::optional<std::string> codecs;   // non-empty when present; likewise
    std::optional<std::string> mimeType;  // likewise
    // At most one of the three is present: the addressing that governs the
    // representation after inheritance.
    std::optional<DashTemplate> segmentTemplate;
    std::optional<DashSegmentList> segmentList;
    std::optional<DashSegmentBase> segmentBase;
    // Every BaseURL level resolved; the manifest's own URL without any.
    std::optional<Url> baseURL;
    bool isProtected = false;  // has its own ContentProtection child ("protected" is a keyword)

    bool operator==(const DashRepresentation&) const = default;
};

struct DashAdaptationSet {
    std::optional<std::string> contentType;  // contentType as written, else mimeType
    std::optional<std::string> language;     // lang as written
    bool isProtected = false;  // has its own ContentProtection child ("protected" is a keyword)
    std::vector<DashRepresentation> representations;

    bool operator==(const DashAdaptationSet&) const = default;
};

struct DashPeriod {
    // The period's own duration when readable, else the manifest's.
    std::optional<double> duration;
    std::vector<DashAdaptationSet> adaptationSets;

    bool operator==(const DashPeriod&) const = default;
};

struct DashMPD {
    bool isDynamic = false;
    std::optional<double> mediaPresentationDuration;  // seconds
    std::vector<DashPeriod> periods;

    bool operator==(const DashMPD&) const = default;
};

}  // namespace tavro
