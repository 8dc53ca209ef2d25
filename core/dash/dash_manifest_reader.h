#pragma once
// Reads the text of a DASH manifest into the manifest records. A fixed subset
// is read: the manifest's type and duration, periods, adaptation sets,
// representations, base URLs at every level, content-protection markers and
// the three segment addressings, each inheritable from any level. What the
// reader does not understand it ignores; what it reads it checks, and the
// first violation is thrown as EngineError badManifest. Live, multi-period
// and protected manifests are read like any other: their consumers judge.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/dash/dash_manifest.h"
#include "core/model/hls_byte_range.h"
#include "core/util/raw_value.h"
#include "core/util/url.h"

namespace tavro {

namespace DashLimits {
// The most media segments one representation may have.
inline constexpr std::int64_t maxSegments = 100000;
// Zero-padding widths a template identifier may ask for.
inline constexpr int minTemplateWidth = 1;
inline constexpr int maxTemplateWidth = 32;
}  // namespace DashLimits

namespace DashParser {

// The identifiers allowed between dollar signs in a segment template.
enum class TemplateVariable { representationID, number, time, bandwidth };

// `baseURL` is the URL the manifest was fetched from.
DashMPD parse(std::string_view text, const Url& baseURL);

// True when any adaptation set or representation of any period carries a
// ContentProtection element.
bool isProtected(const DashMPD& mpd);

// Time-only ISO 8601 durations ("PT1H2M3.5S") in seconds; none for anything
// that does not begin with "PT". A number that does not read counts as 0.
std::optional<double> parseDuration(std::string_view value);

// "first-last" as a byte range; none for open, suffix or reversed ranges.
std::optional<HlsByteRange> parseDashRange(std::string_view value);

// The identifiers a template uses; throws badManifest naming `field` for an
// unterminated, unknown, disallowed or badly widened identifier.
std::set<TemplateVariable> validateTemplateTokens(std::string_view templateText, std::string_view field,
                                                  const std::set<TemplateVariable>& allowed);

}  // namespace DashParser

std::string_view rawValue(DashParser::TemplateVariable variable);
template <>
std::optional<DashParser::TemplateVariable> fromRawValue<DashParser::TemplateVariable>(std::string_view raw);

}  // namespace tavro
