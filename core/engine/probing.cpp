/*
 * Finds out which formats a job offers without downloading its media. Engine::probeMedia runs
 * probeFormats inside withinTimeLimit, which hands it a token stopped by either the caller or the
 * deadline, and validates the answer under the same limit. Depending on the job's kind, the answer
 * is fixed, parsed from a playlist or manifest read by fetchProbeText, or left to the page
 * extractor. Retrying subtitles runs outside that limit, on the caller's token alone.
 */
#include "core/engine/probing.h"

#include <atomic>
#include <exception>
#include <variant>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/engine/engine_requests.h"
#include "core/engine/hls_download.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/hls/hls_parser.h"
#include "core/hls/segment_planner.h"
#include "core/hls/track_picker.h"
#include "core/http/http_retry.h"
#include "core/http/probe_http_client.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// One flag sets both audio and video: progressive passes true, while a plain file passes false and
// so claims neither.
Format fixedFormat(std::string id, MediaKind kind, bool media) {
    Format format;
    format.id = std::move(id);
    format.kind = kind;
    format.hasAudio = media;
    format.hasVideo = media;
    return format;
}

// The scheme exactly as written: a probe is asked only of what the download
// would fetch.
bool isWebURL(const std::optional<Url>& url) {
    return url && url->scheme && (*url->scheme == "http" || *url->scheme == "https");
}

}  // namespace

namespace EngineProbe {

// The work runs on the calling thread and is only asked to stop, so it has to watch its token;
// work that ignores it delays the return past the limit.
ProbeResult withinTimeLimit(const std::function<ProbeResult(std::stop_token)>& work, std::chrono::nanoseconds limit,
                            Scheduler& scheduler, std::stop_token token) {
    throwIfCancelled(token);
    // Shared with the limit's task, which may still be running on the
    // scheduler's thread when this call has returned.
    struct Race {
        std::stop_source work;
        std::atomic<bool> limitPassed{false};
    };
    const auto race = std::make_shared<Race>();
    // If the caller's token was stopped since the check above, the callback runs right here, so
    // that stop is not lost.
    const std::stop_callback forwardStop(token, [race] { race->work.request_stop(); });
    const std::chrono::nanoseconds deadline = scheduler.clock().now() + limit;
    const Scheduler::TaskId limitTask = scheduler.runAt(deadline, [race] {
        // Set before the stop is requested, so work that ends because of that stop is already
        // known to have timed out.
        race->limitPassed = true;
        race->work.request_stop();
    });

    std::optional<ProbeResult> result;
    std::exception_ptr failure;
    try {
        result = work(race->work.get_token());
    } catch (...) {
        // Held back because interrupted work may throw an error of its own, which would hide why
        // it was stopped.
        failure = std::current_exception();
    }
    scheduler.cancel(limitTask);

    // The order decides what is reported: the limit first, then the caller's cancellation, then
    // the work's own error.
    if (race->limitPassed) throw EngineError::http(ProbeMessages::timedOut);
    if (token.stop_requested()) throw CancellationError();
    if (failure) std::rethrow_exception(failure);
    // Catches work that finished late before the limit's task got to run: started at 100 s with a
    // limit of 10 s, a result at exactly 110 s is refused.
    if (scheduler.clock().now() >= deadline) throw EngineError::http(ProbeMessages::timedOut);
    return std::move(*result);
}

ProbeResult probeFormats(const Engine& engine, const CaptureJob& job, std::stop_token token) {
    // Answered before the address is looked at, so this kind needs no web URL; the file kind below
    // does, though it sends no request either.
    if (job.kind == MediaKind::progressive) return ProbeResult{{fixedFormat("file", MediaKind::progressive, true)}, {}};
    const std::optional<Url> url = Url::parse(job.source.url);
    if (!isWebURL(url)) throw EngineError::unsupported(ProbeMessages::needsWebURL);

    switch (job.kind) {
        case MediaKind::hls: {
            const std::string text = fetchProbeText(engine, job.source, token);
            const HlsPlaylist playlist = HlsParser::parse(text, EngineRequests::manifestURL(job.source));
            if (const auto* media = std::get_if<HlsMedia>(&playlist)) {
                // A media playlist offers no variants to pick from, so it yields one format, and
                // only once this check has not thrown.
                validateHLSMedia(*media);
                return ProbeResult{{SegmentPlanner::mediaFormat()}, {}};
            }
            return ProbeResult{TrackPicker::formats(std::get<HlsMaster>(playlist)), {}};
        }
        case MediaKind::dash: {
            const std::string text = fetchProbeText(engine, job.source, token);
            const DashMPD mpd = DashParser::parse(text, EngineRequests::manifestURL(job.source));
            return ProbeResult{DashParser::formats(mpd), {}};
        }
        case MediaKind::file:
            return ProbeResult{{fixedFormat("file", MediaKind::file, false)}, {}};
        case MediaKind::smooth:
        case MediaKind::hds:
        case MediaKind::page:
        // Already answered at the top; listed so that the switch names it.
        case MediaKind::progressive:
            break;
    }
    // The one path that can bring subtitles; the other kinds return an empty list.
    return engine.pageExtractor().probeMedia(*url, job.source, std::move(token));
}

std::string fetchProbeText(const Engine& engine, const Source& source, std::stop_token token) {
    const Url url = EngineRequests::manifestURL(source);
    const HTTPRequest request{.url = url, .headers = HeaderBuilder::headers(source, url)};
    ProbeHTTPClient capped(engine.client());
    HTTPResponse response = HTTPRetry::data(request, capped, engine.sleeper(), EngineRequestLimits::attempts,
                                            std::nullopt, {}, token);
    // Checked before the status, so a stopped probe is not reported as a failed request.
    throwIfCancelled(token);
    if (response.status == 200) {
        // A text of exactly the maximum size still passes. Both checks come before a parser sees
        // the text, and an oversized one is not scanned for UTF-8.
        if (static_cast<std::int64_t>(response.data.size()) > EngineLimits::maxManifestBytes ||
            !text::isValidUtf8(response.data)) {
            throw EngineError::badManifest(std::string(ProbeFormats::invalidMessage));
        }
        return std::move(response.data);
    }
    if (response.status == 401 || response.status == 403) throw EngineError::expired(ProbeMessages::needsFreshLink);
    throw EngineError::http(ProbeMessages::failed);
}

}  // namespace EngineProbe

ProbeResult Engine::probeMedia(const CaptureJob& job, std::stop_token token) const {
    return EngineProbe::withinTimeLimit(
        [&](std::stop_token probeToken) {
            // Capturing by reference works because withinTimeLimit calls this before it returns
            // and does not keep it.
            ProbeResult found = EngineProbe::probeFormats(*this, job, probeToken);
            throwIfCancelled(probeToken);
            return ProbeFormats::validate(std::move(found.formats), std::move(found.subtitles), job.kind);
        },
        EngineLimits::probeTimeout, scheduler(), std::move(token));
}

std::vector<Format> Engine::probe(const CaptureJob& job, std::stop_token token) const {
    return probeMedia(job, std::move(token)).formats;
}

void Engine::retrySubtitles(const CaptureJob& job, const std::filesystem::path& media, std::stop_token token) const {
    // The pointer form of the cast gives null for another kind of extractor, which becomes the
    // unsupported error.
    auto* extractor = dynamic_cast<YtDlpExtractor*>(&pageExtractor());
    if (!extractor) throw EngineError::unsupported(ProbeMessages::extractorsOutdated);
    extractor->downloadSubtitles(job, media, std::move(token));
}

}  // namespace tavro
