#pragma once
// Duplicate detection: a link becomes a canonical key so that the job queue
// recognises a download it already has. For the four known video services
// the key names the video itself ("youtube:" + id, ...); for any other link it
// is the scheme, host and path with the query items that identify the media.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro::Completeness {

// Query items that only say where a visitor came from. They are the only ones
// left out of a generic key: "video.php?id=1" and "?id=2" are different media.
inline constexpr std::array<std::string_view, 19> trackingQueryItems{
    "utm_source", "utm_medium", "utm_campaign", "utm_term", "utm_content", "utm_id", "utm_name",
    "fbclid",     "gclid",      "dclid",        "gbraid",   "wbraid",      "msclkid", "yclid",
    "twclid",     "ttclid",     "igshid",       "mc_cid",   "mc_eid",
};

// The library key of a link; a text that is no URL with a host is its own key.
std::string libraryKey(std::string_view link);

// Whether a key names one video of a known service (rather than a page or file).
bool isUniqueVideoKey(std::string_view key);

// The keys of a row's source link, then of its page link, each when present
// and not empty.
std::vector<std::string> keys(const JobSummary& summary);

// Whether `existing` (a running or retryable row) is the download that a new
// request for these links asks for.
bool matchesActiveDownload(const JobSummary& existing, std::string_view sourceURL, std::string_view pageURL);

}  // namespace tavro::Completeness
