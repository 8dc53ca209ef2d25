#pragma once
// What a link offers before a download is planned: a stream's manifest is
// fetched and read, a web page asks the page extractor, a plain file needs
// no request. A probe writes no file and, whatever it waits on, ends within
// its time limit: the work is stopped when the limit passes and waited for,
// so nothing of a probe outlives its call.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/engine/engine.h"
#include "core/runtime/scheduler.h"
#include "core/model/capture_job.h"
#include "core/model/format.h"
#include "core/model/source.h"

namespace tavro {

namespace ProbeMessages {
inline constexpr const char* timedOut = "Quality check timed out.";
inline constexpr const char* needsWebURL = "probe needs an http(s) URL";
inline constexpr const char* needsFreshLink = "Quality check needs a fresh link.";
inline constexpr const char* failed = "Quality check failed.";
inline constexpr const char* extractorsOutdated = "Update extractors before retrying subtitles.";
}  // namespace ProbeMessages

namespace EngineProbe {

// Runs `work` on the calling thread with a time limit that `scheduler` ends
// `limit` from now; the first to end decides. When the limit passes first,
// the work's token is stopped, the work is waited for, and EngineError http
// "Quality check timed out." is thrown, also when its result arrived just
// after the limit (read on the scheduler's clock). Otherwise the limit is
// cancelled and the work's result or its own error is the outcome. A
// stopped `token` stops the work and throws CancellationError.
ProbeResult withinTimeLimit(const std::function<ProbeResult(std::stop_token)>& work, std::chrono::nanoseconds limit,
                            Scheduler& scheduler, std::stop_token token);

// The formats of `job`'s source by its kind, unchecked and without a time
// limit: fixed formats for progressive and plain files, the manifest's for
// HLS and DASH, the page extractor's for web pages. Every kind but
// progressive needs an http(s) source (EngineError unsupported "probe needs
// an http(s) URL" otherwise, before any request).
ProbeResult probeFormats(const Engine& engine, const CaptureJob& job, std::stop_token token);

// The manifest text at the source's URL, read through the probe's capped
// client (8 MiB, 60 seconds a request, 3 attempts). Throws EngineError
// expired "Quality check needs a fresh link." for 401 and 403, http "Quality
// check failed." for any other status than 200, badManifest "Available
// quality metadata is invalid or too large." for a larger or non-UTF-8 body,
// and CancellationError when `token` stops after the request.
std::string fetchProbeText(const Engine& engine, const Source& source, std::stop_token token);

}  // namespace EngineProbe
}  // namespace tavro
