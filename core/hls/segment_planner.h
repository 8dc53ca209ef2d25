#pragma once
// Turns parsed HLS playlists and the user's selection into a segment plan:
// which media playlists a selection needs, then every file to fetch with its
// range, key, output name and media sequence number, split by track. Pure
// functions; every failure is an EngineError and leaves no plan behind.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hls/hls_playlist.h"
#include "core/model/format.h"
#include "core/model/selection.h"
#include "core/model/segment_plan.h"
#include "core/util/url.h"

namespace tavro::SegmentPlanner {

// Parsed media playlists keyed by Url::toString() of the URL they were
// fetched from (the URLs requiredPlaylists returned).
using MediaByUrl = std::map<std::string, HlsMedia>;

// The media playlists to fetch for the selection, in order: a variant's
// playlist and then its audio rendition's, or an audio group's alone.
std::vector<Url> requiredPlaylists(const HlsMaster& master, const Selection& selection);

// Plans the selection from a master and the playlists requiredPlaylists named.
SegmentPlan planHLS(const HlsMaster& master, const MediaByUrl& mediaByUrl,
                    const Selection& selection);

// Plans given playlists as they are. Without a master the playlist is planned
// alone under the format "media" (audio-only selections as the audio track);
// a height-limit selection is refused because a bare playlist reports no
// height. `mediaURL` plays no part in planning.
SegmentPlan planHLS(const std::optional<HlsMaster>& master, const HlsMedia& media,
                    const std::optional<HlsMedia>& audioMedia, const Selection& selection,
                    const Url& mediaURL);

// The format of a plan made from a media playlist alone.
Format mediaFormat();

// The extension a piece's file name takes from its URL (an absolute URL's
// text): the text after the last dot of the raw last path segment when it is
// 1 to 8 ASCII letters or digits, otherwise "bin".
std::string outputExtension(std::string_view url);

}  // namespace tavro::SegmentPlanner
