#pragma once
// Which formats an HLS master playlist offers, and which one a selection
// chooses. Pure functions; every failure of pick() is EngineError badManifest.

#include <vector>

#include "core/hls/hls_playlist.h"
#include "core/model/format.h"
#include "core/model/selection.h"

namespace tavro::TrackPicker {

// One format per variant, in playlist order (variant i is format i), then one
// per audio group served by a rendition with a URI. Ids are unique within the
// list: the first variant to claim an id keeps it, later variants with the
// same id get their bandwidth appended ("video:720-2000000"). Never fails.
std::vector<Format> formats(const HlsMaster& master);

// A copy of the chosen element of `formats`.
Format pick(const std::vector<Format>& formats, const Selection& selection);

}  // namespace tavro::TrackPicker
