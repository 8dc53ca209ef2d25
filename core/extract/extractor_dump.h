#pragma once
// Reads the extractor's JSON dump of a page (its "-J" output) into the
// formats and subtitle tracks a probe offers. The dump is outside input: only
// a few keys are read, each checked for type and bounds, and the result is
// bounded in count and encoded size.

#include <string_view>
#include <vector>

#include "core/model/format.h"

namespace tavro::ExtractorDump {

// Throws EngineError badManifest for a dump that is too large, not an object
// or holds bad values; live and drm for live and protected pages; and the
// JSON reader's JsonDecodeError for text that is not JSON.
std::vector<Format> formats(std::string_view dump);

// The formats as above with the page's subtitle tracks; bad tracks are
// skipped and the list is shortened to fit the encoded-size limit.
ProbeResult probeResult(std::string_view dump);

}  // namespace tavro::ExtractorDump
