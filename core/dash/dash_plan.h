#pragma once
// Lists a DASH manifest's representations as formats and turns the manifest
// and a selection into a segment plan: at most one video and one audio
// representation, each expanded from its segment addressing into planned
// pieces with fixed output names. A SegmentBase track is planned as a
// placeholder (an open-ended byte range after its index) that the index
// resolution replaces before anything is fetched. Pure functions; failures
// are EngineError, nearly always badManifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dash/dash_manifest.h"
#include "core/model/format.h"
#include "core/model/selection.h"
#include "core/model/planned_segment.h"
#include "core/model/segment_plan.h"
#include "core/util/regex.h"
#include "core/util/url.h"

namespace tavro {

namespace DashNames {
inline constexpr std::string_view videoPrefix = "v";
inline constexpr std::string_view audioPrefix = "a";
inline constexpr std::int64_t startIndex = 0;
}  // namespace DashNames

struct DashExpansion {
    std::vector<PlannedSegment> inits;  // at most one initialization section
    std::vector<PlannedSegment> media;

    bool operator==(const DashExpansion&) const = default;
};

namespace DashParser {

// One format per representation of the single period, in document order.
// Refuses live ("dynamic MPD"), protected ("ContentProtection") and
// multi-period manifests; a manifest without periods lists nothing.
std::vector<Format> formats(const DashMPD& mpd);

// `baseURL` is the manifest's URL, as given to the reader.
SegmentPlan plan(const DashMPD& mpd, const Selection& selection, const Url& baseURL);

// The representation a format id names: within the first adaptation set
// holding that id whose kind agrees with `video`, else the first of that id
// anywhere in the period.
std::optional<DashRepresentation> representation(std::string_view formatId, const DashPeriod& period, bool video);

// The pieces of one representation, named from `prefix` and numbered from
// `startIndex`. `periodDuration` in seconds.
DashExpansion expand(const DashRepresentation& representation, const Url& baseURL, std::string_view prefix,
                     std::int64_t startIndex, std::optional<double> periodDuration);

// Fills "$RepresentationID$", "$Bandwidth$" and, when given, "$Number$" and
// "$Time$" (the last three with an optional "%0<width>d", a width outside 1
// to 32 giving the plain number); "$$" where a token would start is a
// dollar. Tokens are read from the left as the manifest reader validates
// them; anything between dollar signs that is not an identifier, and an
// identifier without a value, stays as written.
std::string substitute(std::string_view templateText, std::string_view representationId,
                       std::optional<std::int64_t> number, std::optional<std::int64_t> time,
                       std::int64_t bandwidth);

// Replaces every match of `regex` with `value`, zero-padded to the width of
// the match's second group when that reads as 1 to 32.
std::string replaceTokenMatches(std::string_view text, const Regex& regex, std::int64_t value);

}  // namespace DashParser
}  // namespace tavro
