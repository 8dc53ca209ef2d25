#include "core/engine/hls_download.h"

#include <variant>

#include "core/engine/engine_requests.h"
#include "core/engine/plan_realisation.h"
#include "core/hls/hls_parser.h"
#include "core/hls/segment_planner.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace {

[[noreturn]] void throwProtected(const HlsKey::Drm& drm) { throw EngineError::drm(drm.method + " " + drm.keyFormat); }

}  // namespace

std::filesystem::path downloadHLS(const Engine& engine, const CaptureJob& job, const Selection& selection,
                                  const std::filesystem::path& scratch, const std::filesystem::path& outputDirectory,
                                  const ProgressCallback& onProgress, BandwidthLimiter& limiter,
                                  std::stop_token token) {
    const Url manifest = EngineRequests::manifestURL(job.source);
    const std::string text = EngineRequests::fetchText(engine, job.source, std::nullopt, token);
    const HlsPlaylist playlist = HlsParser::parse(text, manifest);

    SegmentPlan plan;
    if (const auto* media = std::get_if<HlsMedia>(&playlist)) {
        plan = SegmentPlanner::planHLS(std::nullopt, *media, std::nullopt, selection, manifest);
    } else {
        const auto& master = std::get<HlsMaster>(playlist);
        SegmentPlanner::MediaByUrl mediaByUrl;
        for (const Url& url : SegmentPlanner::requiredPlaylists(master, selection)) {
            mediaByUrl[url.toString()] = fetchMediaPlaylist(engine, url, job.source, token);
        }
        plan = SegmentPlanner::planHLS(master, mediaByUrl, selection);
    }
    return realizePlan(engine, plan, job, scratch, outputDirectory, onProgress, limiter, std::move(token));
}

HlsMedia fetchMediaPlaylist(const Engine& engine, const Url& url, const Source& source, std::stop_token token) {
    const std::string text = EngineRequests::fetchText(engine, source, url, std::move(token));
    HlsPlaylist playlist = HlsParser::parse(text, url);
    if (auto* media = std::get_if<HlsMedia>(&playlist)) return std::move(*media);
    throw EngineError::badManifest(HlsDownloadMessages::expectedMedia + url.toString());
}

void validateHLSMedia(const HlsMedia& media) {
    if (!media.hasEndList && media.playlistType != "VOD") throw EngineError::live(HlsDownloadMessages::live);
    if (media.map) {
        if (const HlsKey::Drm* drm = media.map->key.asDrm()) throwProtected(*drm);
    }
    for (const HlsSegment& segment : media.segments) {
        if (const HlsKey::Drm* drm = segment.key.asDrm()) throwProtected(*drm);
    }
}

}  // namespace tavro
